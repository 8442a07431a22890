#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/Errors.h"
#include "sdk/ByteRanges.h"

using kv::sdk::RangeDecision;

namespace {

struct Case {
  std::optional<std::string> header;
  std::uint64_t size;
  RangeDecision::Kind kind;
  std::uint64_t start = 0, end = 0;
};

void expectDecision(const RangeDecision& d, const Case& c) {
  const auto label = c.header.value_or("(none)") + " of " + std::to_string(c.size);
  EXPECT_EQ(d.kind, c.kind) << label;
  if (c.kind != RangeDecision::unsatisfiable) {
    EXPECT_EQ(d.start, c.start) << label;
    EXPECT_EQ(d.end, c.end) << label;
  }
}

}  // namespace

TEST(ByteRanges, FileRoutesServeOneRangeInsideTheFileOnly) {
  const Case cases[] = {
      {std::nullopt, 1000, RangeDecision::whole, 0, 999},    {"items=0-5", 1000, RangeDecision::whole, 0, 999},
      {"bytes=0-", 1000, RangeDecision::partial, 0, 999},    {"bytes=100-199", 1000, RangeDecision::partial, 100, 199},
      {"bytes=-500", 1000, RangeDecision::partial, 0, 500},  {"bytes=999-999", 1000, RangeDecision::partial, 999, 999},
      {"bytes=500-400", 1000, RangeDecision::unsatisfiable}, {"bytes=0-1000", 1000, RangeDecision::unsatisfiable},
      {"bytes=1000-", 1000, RangeDecision::unsatisfiable},   {"bytes=0-1,5-6", 1000, RangeDecision::unsatisfiable},
      {"bytes=5", 1000, RangeDecision::unsatisfiable},       {"bytes=0-", 0, RangeDecision::unsatisfiable},
  };
  for (const auto& c : cases) expectDecision(kv::sdk::fileRange(c.header, c.size), c);
}

TEST(ByteRanges, FileRoutesFailOnABoundThatIsNoNumber) {
  for (const char* h : {"bytes=a-5", "bytes=0-1,5", "bytes= 1-2", "bytes=99999999999999999999-"}) {
    EXPECT_THROW(kv::sdk::fileRange(std::string(h), 1000), kv::Error) << h;
  }
}

TEST(ByteRanges, AudioRouteIgnoresSeveralRangesAndRefusesNonNumbers) {
  const Case cases[] = {
      {std::nullopt, 1000, RangeDecision::whole, 0, 999},   {"bytes=0-1,5-6", 1000, RangeDecision::whole, 0, 999},
      {"bytes=5", 1000, RangeDecision::whole, 0, 999},      {"bytes=20-", 1000, RangeDecision::partial, 20, 999},
      {"bytes=-10", 1000, RangeDecision::partial, 0, 10},   {"bytes=a-5", 1000, RangeDecision::unsatisfiable},
      {"bytes=0-1000", 1000, RangeDecision::unsatisfiable}, {"bytes=0-", 0, RangeDecision::unsatisfiable},
  };
  for (const auto& c : cases) expectDecision(kv::sdk::audioRange(c.header, c.size), c);
}
