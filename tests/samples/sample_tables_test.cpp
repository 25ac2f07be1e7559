/*
 * Writes the sample tables for several record counts and reopens customers.dbf and orders.db
 * through bde::TSourceTable. Each record is checked against the pattern the writer uses:
 * consecutive numbers, memos, null fields and the primary index. Reading back must raise no
 * warnings.
 */
#include "samples/sample_tables.h"

#include <gtest/gtest.h>

#include "bde/source_table.h"
#include "tests/support/temp_dir.h"

namespace gavrix::samples {
namespace {

// The samples read back through the source layer with the values written.
TEST(SampleTables, ReadBackThroughTheSourceLayer) {
  test::TTempDir dir;
  // 0 checks empty tables; the larger counts let each pattern repeat.
  for (std::int32_t records : {0, 1, 25, 200}) {
    WriteSampleTables(dir.Path(), records);
    bde::TSourceTable customers;
    customers.SetDatabaseName(dir.Path().string());
    customers.SetTableName("customers.dbf");
    customers.Open();
    ASSERT_EQ(customers.RecordCount(), records);
    std::int32_t n = 0, memos = 0, null_balances = 0;
    for (customers.First(); !customers.Eof(); customers.Next(), ++n) {
      EXPECT_EQ(customers.Fields(0).Value().AsInteger(), 1001 + n);
      if (!customers.Fields(6).IsNull()) ++memos;
      if (customers.Fields(3).IsNull()) ++null_balances;
      if (n == 1) {
        EXPECT_EQ(customers.Fields(1).Value().AsBytes().substr(0, 11), "Bj\xF6rn Str\xF6m");
      }
    }
    EXPECT_EQ(n, records);
    // Every third customer has a memo, starting with the first: 25 records give (25 + 2) / 3 = 9.
    EXPECT_EQ(memos, (records + 2) / 3);
    // Every eleventh customer has a null balance: 25 records give 2.
    EXPECT_EQ(null_balances, records / 11);
    EXPECT_TRUE(customers.TakeWarnings().empty());

    bde::TSourceTable orders;
    orders.SetDatabaseName(dir.Path().string());
    orders.SetTableName("orders.db");
    orders.Open();
    ASSERT_EQ(orders.RecordCount(), 3 * records);
    ASSERT_EQ(orders.IndexDefs().size(), 1u);
    EXPECT_TRUE(orders.IndexDefs()[0].Options.Contains(ixPrimary));
    n = 0;
    for (orders.First(); !orders.Eof(); orders.Next(), ++n) {
      EXPECT_EQ(orders.Fields(0).Value().AsInteger(), 50001 + n);
      // Field 5 is null for every fourth order, starting with the fourth (n = 3).
      EXPECT_EQ(orders.Fields(5).IsNull(), n % 4 == 3);
    }
    EXPECT_EQ(n, 3 * records);
    EXPECT_TRUE(orders.TakeWarnings().empty());
  }
}

}  // namespace
}  // namespace gavrix::samples
