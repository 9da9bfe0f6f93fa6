/*
 * Builds a one-column, one-row table in memory and checks its exact printed text.
 */
#include <gtest/gtest.h>

#include "model/table.h"
#include "table_rows.h"

TEST(Smoke, PrintsHeader) {
  table t("result");
  t.addcol(col("id", "int"));
  addrow(t, "1");
  output out;
  t.print(out);
  EXPECT_EQ(out.str(), "result(id int)\n1\n");
}
