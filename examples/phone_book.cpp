// A phone book kept in a Gavrix table, used through the table component
// alone: create the table with a unique index and a no-case index, append,
// find, walk a range, edit and delete.
//
// Usage: phone_book DIRECTORY   (the table "phonebook" is made there anew)
#include <filesystem>
#include <iostream>
#include <string>

#include "components/gavrix_table.h"

using gavrix::TGavrixTable;
using gavrix::TValue;

namespace {

std::string Text(TGavrixTable& book, const char* field) { return book.FieldByName(field).Value().AsText(); }

void Print(TGavrixTable& book) {
  std::cout << "  " << Text(book, "Name") << ", " << Text(book, "City") << ": " << Text(book, "Phone") << '\n';
}

void Add(TGavrixTable& book, const char* name, const char* city, const char* phone) {
  book.Append();
  book.FieldByName("Name").SetValue(TValue::Text(name));
  book.FieldByName("City").SetValue(TValue::Text(city));
  book.FieldByName("Phone").SetValue(TValue::Text(phone));
  book.Post();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: phone_book DIRECTORY\n";
    return 2;
  }
  try {
    std::filesystem::create_directories(argv[1]);
    TGavrixTable book("PhoneBook");
    book.SetDatabaseName(argv[1]);  // a directory: a table of the local engine
    book.SetTableName("phonebook");
    if (book.Exists()) book.DeleteTable();

    // The structure: fields, then indexes over them by field name.
    book.FieldDefs().Add(1, "Id", gavrix::ftAutoInc, 0, false);
    book.FieldDefs().Add(2, "Name", gavrix::ftString, 40, true);
    book.FieldDefs().Add(3, "City", gavrix::ftString, 30, false);
    book.FieldDefs().Add(4, "Phone", gavrix::ftString, 20, false);
    book.IndexDefs().Add("Key", "Id", {gavrix::ixPrimary, gavrix::ixUnique});
    book.IndexDefs().Add("ByName", "Name", {gavrix::ixUnique});
    book.IndexDefs().Add("ByCity", "City;Name", {gavrix::ixCaseInsensitive});
    book.CreateTable(gavrix::TCreateTableParams{});

    book.Open();
    Add(book, "Ada Lovelace", "London", "020 7946 0001");
    Add(book, "Alan Turing", "Manchester", "0161 496 0002");
    Add(book, "Charles Babbage", "london", "020 7946 0003");
    Add(book, "Grace Hopper", "New York", "212 555 0004");
    std::cout << "entries: " << book.RecordCount() << '\n';

    // Find by the unique index.
    book.SetIndexName("ByName");
    if (book.FindKey({TValue::Text("Grace Hopper")})) {
      std::cout << "found:\n";
      Print(book);
    }

    // Walk the range of one city; the index ignores case.
    book.SetIndexName("ByCity");
    book.SetRange({TValue::Text("LONDON")}, {TValue::Text("LONDON")});
    std::cout << "in London (" << book.RecordCount() << "):\n";
    for (book.First(); !book.Eof(); book.Next()) Print(book);
    book.CancelRange();

    // Edit a record found by its name, anywhere in the current order.
    if (book.Locate("Name", {TValue::Text("Alan Turing")})) {
      book.Edit();
      book.FieldByName("Phone").SetValue(TValue::Text("0161 496 0099"));
      book.Post();
      std::cout << "edited:\n";
      Print(book);
    }

    // Delete; the book stands on the next entry.
    book.SetIndexName("ByName");
    if (book.FindKey({TValue::Text("Charles Babbage")})) book.Delete();
    std::cout << "after the delete, " << book.RecordCount() << " entries:\n";
    for (book.First(); !book.Eof(); book.Next()) Print(book);
    book.Close();
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
