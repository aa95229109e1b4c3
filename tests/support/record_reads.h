#pragma once
// A table of JSON readings of one record type: what each gives, or that it fails
// and with which words. A successful reading must also read back from what it writes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/state/records/record.h"

namespace qirvo::test {

template <class T>
struct ReadRow {
  const char* what;
  const char* json;
  std::optional<T> expected;  // none: the read fails
  const char* error = "";     // part of the failure's message
};

template <class T>
void expectReads(const std::vector<ReadRow<T>>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.expected) {
      const T read = T::fromJson(records::Json::parse(row.json));
      EXPECT_EQ(read, *row.expected);
      EXPECT_EQ(T::fromJson(read.toJson()), read);  // what is written reads back
      continue;
    }
    try {
      T::fromJson(records::Json::parse(row.json));
      ADD_FAILURE() << "read " << row.json;
    } catch (const records::DecodeError& e) {
      EXPECT_NE(std::string(e.what()).find(row.error), std::string::npos) << e.what();
    }
  }
}

}  // namespace qirvo::test
