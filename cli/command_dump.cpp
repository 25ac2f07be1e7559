// gavrix dump DIR TABLE [--index NAME] [--password P]: the records as CSV,
// in natural order or in the order of an index.
#include <iostream>

#include "cli/commands.h"
#include "cli/local_tables.h"
#include "platform/code_page.h"

namespace gavrix::cli {

void AddDumpCommand(CLI::App& app, TExit& exit) {
  struct Options {
    std::string dir, table, index, password;
  };
  auto opt = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("dump", "Records as CSV");
  cmd->add_option("DIR", opt->dir, "Database directory")->required();
  cmd->add_option("TABLE", opt->table, "Table name")->required();
  auto* index = cmd->add_option("--index", opt->index, "Walk this index (Primary: the primary index)");
  cmd->add_option("--password", opt->password, "Table password");
  cmd->callback([opt, index, &exit] {
    TLocalTables tables(opt->dir, opt->password);
    auto cursor = tables.Open(opt->table);
    if (index->count())
      cursor->SetIndex(std::string_view(opt->index));
    else
      cursor->SetIndex(TDataCursor::kNaturalOrder);
    const auto fields = cursor->Data().Fields();
    std::string line;
    for (const TFieldDescriptor& f : fields) {
      if (!line.empty()) line += ',';
      line += CsvQuote(platform::AnsiCodePage().ToUtf8(f.Name.Get()));
    }
    std::cout << line << "\r\n";
    for (cursor->First(); cursor->OnRecord(); cursor->Next()) {
      line.clear();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        line += CsvQuote(FieldText(*cursor, fields[i]));
      }
      std::cout << line << "\r\n";
    }
    exit.code = 0;
  });
}

}  // namespace gavrix::cli
