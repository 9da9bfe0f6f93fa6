#include <gtest/gtest.h>

#include "model/table.h"

TEST(Smoke, PrintsHeader) {
  table t("result");
  t.addcol(col("id", "int"));
  t.addrow("1");
  output out;
  t.print(out);
  EXPECT_EQ(out.str(), "result(id int)\n1\n");
}
