/*
 * Checks the property-list value types, chiefly how a Number converts to other widths and kinds.
 * Get stores a converted value and returns whether the conversion was exact, so the tables pair
 * each expected value with a flag. The tests set output variables to a marker first, which shows
 * whether a call stored anything: Get must store even an inexact result, while ReadNumberExact
 * must leave the variable alone when it fails. The remaining tests cover flags, dictionary lookup
 * and order, and raw data.
 */
#include "platform/plist/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using plist::Number;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr float kFltMax = std::numeric_limits<float>::max();
constexpr float kFltInf = std::numeric_limits<float>::infinity();

// One source number and, for every target kind, the value Get stores and
// whether Get reports the conversion exact.
struct ConversionCase {
  const char* name;
  std::shared_ptr<Number> source;
  int8_t i8;
  bool i8_exact;
  int32_t i32;
  bool i32_exact;
  int64_t i64;
  bool i64_exact;
  float f32;
  bool f32_exact;
  double f64;
  bool f64_exact;
};

// NaN never equals itself, so a plain comparison would fail the rows that expect NaN. By == the
// two zeros count as equal, so this does not check the sign of a zero.
bool SameReal(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(NumberTest, ConversionTable) {
  // Integer example: 300 is 0x12C, its low byte 0x2C is 44, so int8_t gets 44, inexact. Likewise
  // -129 ends in the byte 0x7F and gives 127. Rounding also makes a result inexact: 2^24 + 1 needs
  // 25 bits and becomes 16777216 as a float. At the top of the float range, 0x1.fffffe8p127 lies a
  // quarter step above the largest float and rounds down to it, whereas 0x1.ffffffp127 lies
  // exactly halfway and goes to infinity. Infinity and NaN count as exact between real kinds but
  // not as integers.
  const ConversionCase cases[] = {
      // Integers narrow by keeping the low bits.
      {"s8 -128", Number::SInt8(-128), -128, true, -128, true, -128, true, -128.0f, true, -128.0, true},
      {"s32 300", Number::SInt32(300), 44, false, 300, true, 300, true, 300.0f, true, 300.0, true},
      {"s32 -129", Number::SInt32(-129), 127, false, -129, true, -129, true, -129.0f, true, -129.0, true},
      {"s32 min", Number::SInt32(kI32Min), 0, false, kI32Min, true, kI32Min, true, -2147483648.0f, true,
       -2147483648.0, true},
      {"s64 2^24+1", Number::SInt64(16777217), 1, false, 16777217, true, 16777217, true, 16777216.0f, false,
       16777217.0, true},
      {"s64 2^53+1", Number::SInt64((int64_t{1} << 53) + 1), 1, false, 1, false, (int64_t{1} << 53) + 1, true,
       9007199254740992.0f, false, 9007199254740992.0, false},
      {"s64 max", Number::SInt64(kI64Max), -1, false, -1, false, kI64Max, true, 9223372036854775808.0f, false,
       9223372036854775808.0, false},
      {"s64 min", Number::SInt64(kI64Min), 0, false, 0, false, kI64Min, true, -9223372036854775808.0f, true,
       -9223372036854775808.0, true},
      // Reals truncate toward zero and saturate; NaN gives 0.
      {"f64 0.5", Number::Float64(0.5), 0, false, 0, false, 0, false, 0.5f, true, 0.5, true},
      {"f64 -1.0", Number::Float64(-1.0), -1, true, -1, true, -1, true, -1.0f, true, -1.0, true},
      {"f64 -2.7", Number::Float64(-2.7), -2, false, -2, false, -2, false, -2.7f, false, -2.7, true},
      {"f64 127.9", Number::Float64(127.9), 127, false, 127, false, 127, false, 127.9f, false, 127.9, true},
      {"f64 128", Number::Float64(128.0), 127, false, 128, true, 128, true, 128.0f, true, 128.0, true},
      {"f64 -128.9", Number::Float64(-128.9), -128, false, -128, false, -128, false, -128.9f, false, -128.9,
       true},
      {"f64 1e10", Number::Float64(1e10), 127, false, kI32Max, false, 10000000000, true, 1e10f, true, 1e10,
       true},
      {"f64 2^63", Number::Float64(9223372036854775808.0), 127, false, kI32Max, false, kI64Max, false,
       9223372036854775808.0f, true, 9223372036854775808.0, true},
      {"f64 -2^63", Number::Float64(-9223372036854775808.0), -128, false, kI32Min, false, kI64Min, true,
       -9223372036854775808.0f, true, -9223372036854775808.0, true},
      {"f64 -1e300", Number::Float64(-1e300), -128, false, kI32Min, false, kI64Min, false, -kFltInf, false,
       -1e300, true},
      {"f64 just above float max", Number::Float64(0x1.fffffe8p127), 127, false, kI32Max, false, kI64Max,
       false, kFltMax, false, 0x1.fffffe8p127, true},
      {"f64 float overflow", Number::Float64(0x1.ffffffp127), 127, false, kI32Max, false, kI64Max, false,
       kFltInf, false, 0x1.ffffffp127, true},
      {"f64 inf", Number::Float64(kInf), 127, false, kI32Max, false, kI64Max, false, kFltInf, true, kInf,
       true},
      {"f64 nan", Number::Float64(kNan), 0, false, 0, false, 0, false, static_cast<float>(kNan), true, kNan,
       true},
      {"f64 0.1", Number::Float64(0.1), 0, false, 0, false, 0, false, 0.1f, false, 0.1, true},
      {"f32 0.1", Number::Float32(0.1f), 0, false, 0, false, 0, false, 0.1f, true, static_cast<double>(0.1f),
       true},
      {"f32 -3", Number::Float32(-3.0f), -3, true, -3, true, -3, true, -3.0f, true, -3.0, true},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // No row expects 99, so a Get that returned the right flag without storing a value would fail
    // the comparison that follows.
    int8_t i8 = 99;
    int32_t i32 = 99;
    int64_t i64 = 99;
    float f32 = 99;
    double f64 = 99;
    EXPECT_EQ(c.source->Get(&i8), c.i8_exact);
    EXPECT_EQ(i8, c.i8);
    EXPECT_EQ(c.source->Get(&i32), c.i32_exact);
    EXPECT_EQ(i32, c.i32);
    EXPECT_EQ(c.source->Get(&i64), c.i64_exact);
    EXPECT_EQ(i64, c.i64);
    EXPECT_EQ(c.source->Get(&f32), c.f32_exact);
    EXPECT_TRUE(SameReal(f32, c.f32)) << f32 << " vs " << c.f32;
    EXPECT_EQ(c.source->Get(&f64), c.f64_exact);
    EXPECT_TRUE(SameReal(f64, c.f64)) << f64 << " vs " << c.f64;
  }
}

// Unsigned 64-bit numbers (integers from 2^63 up, as standard writers
// produce them) convert like the signed kinds: low bits, exact in range.
TEST(NumberTest, UnsignedConversions) {
  constexpr uint64_t kTwo63 = uint64_t{1} << 63;
  struct Case {
    std::shared_ptr<Number> source;
    int32_t i32;
    bool i32_exact;
    int64_t i64;
    bool i64_exact;
    uint64_t u64;
    bool u64_exact;
    double f64;
    bool f64_exact;
  };
  // 2^63 has only its top bit set, so its low 32 bits are 0 and as int64_t it is the minimum.
  // UINT64_MAX is all ones, hence -1 in both signed widths, and as a double it rounds up to 2^64,
  // which is inexact. In the other direction -1 becomes UINT64_MAX. Reals still saturate: 1e20 is
  // above 2^64 and gives the maximum of each integer type.
  const Case cases[] = {
      {Number::UInt64(kTwo63), 0, false, kI64Min, false, kTwo63, true, 9223372036854775808.0, true},
      {Number::UInt64(UINT64_MAX), -1, false, -1, false, UINT64_MAX, true, 18446744073709551616.0, false},
      {Number::UInt64(5), 5, true, 5, true, 5, true, 5.0, true},
      {Number::SInt64(-1), -1, true, -1, true, UINT64_MAX, false, -1.0, true},
      {Number::Float64(1e20), kI32Max, false, kI64Max, false, UINT64_MAX, false, 1e20, true},
      {Number::Float64(-0.5), 0, false, 0, false, 0, false, -0.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f64);
    int32_t i32 = 99;
    int64_t i64 = 99;
    uint64_t u64 = 99;
    double f64 = 99;
    EXPECT_EQ(c.source->Get(&i32), c.i32_exact);
    EXPECT_EQ(i32, c.i32);
    EXPECT_EQ(c.source->Get(&i64), c.i64_exact);
    EXPECT_EQ(i64, c.i64);
    EXPECT_EQ(c.source->Get(&u64), c.u64_exact);
    EXPECT_EQ(u64, c.u64);
    EXPECT_EQ(c.source->Get(&f64), c.f64_exact);
    // Plain equality is enough here because no row of this table holds NaN.
    EXPECT_EQ(f64, c.f64);
  }
}

// Flags are true for every non-zero number, whatever its width: 2^32 and
// 256 must not narrow to 0.
TEST(NumberTest, FlagsAreNonZeroAtAnyWidth) {
  // 0.5 would truncate to 0 as an integer, so a real has to be compared with zero as it is. NaN
  // differs from zero and counts as true, while -0.0 equals zero and is false. Values that are
  // neither numbers nor booleans give false, even the string "1", and so does a null pointer.
  const std::pair<plist::ValuePtr, bool> cases[] = {
      {Number::SInt64(int64_t{1} << 32), true},
      {Number::SInt32(256), true},
      {Number::UInt64(uint64_t{1} << 63), true},
      {Number::SInt8(-1), true},
      {Number::Float64(0.5), true},
      {Number::Float64(kNan), true},
      {std::make_shared<plist::Boolean>(true), true},
      {Number::SInt64(0), false},
      {Number::Float64(-0.0), false},
      {std::make_shared<plist::Boolean>(false), false},
      {plist::MakeString("1"), false},
      {nullptr, false},
  };
  for (const auto& [value, flag] : cases) EXPECT_EQ(plist::ReadFlag(value.get()), flag);
}

TEST(NumberTest, FactoriesKeepTheKind) {
  // The value 1 fits every kind, so these lines show that a factory keeps the kind it is named for
  // instead of choosing the narrowest.
  EXPECT_EQ(Number::SInt8(1)->number_kind(), plist::NumberKind::kSInt8);
  EXPECT_EQ(Number::SInt32(1)->number_kind(), plist::NumberKind::kSInt32);
  EXPECT_EQ(Number::SInt64(1)->number_kind(), plist::NumberKind::kSInt64);
  EXPECT_EQ(Number::UInt64(1)->number_kind(), plist::NumberKind::kUInt64);
  EXPECT_EQ(Number::Float32(1)->number_kind(), plist::NumberKind::kFloat32);
  EXPECT_EQ(Number::Float64(1)->number_kind(), plist::NumberKind::kFloat64);
  EXPECT_FALSE(Number::SInt64(1)->is_float());
  EXPECT_TRUE(Number::Float32(1)->is_float());
}

TEST(NumberTest, ReadNumberHelpers) {
  auto inexact = Number::Float64(2.5);
  auto yes = std::make_shared<plist::Boolean>(true);
  auto text = plist::MakeString("7");

  // The marker 5 separates the two helpers. ReadNumber accepts the inexact 2.5 and stores 2, while
  // ReadNumberExact refuses it and leaves 5 in place. A boolean reads as exactly 1. Text is not
  // parsed, even when it looks like a number, and for text or null v stays untouched.
  int32_t v = 5;
  EXPECT_TRUE(plist::ReadNumber(inexact.get(), &v));
  EXPECT_EQ(v, 2);
  v = 5;
  EXPECT_FALSE(plist::ReadNumberExact(inexact.get(), &v));
  EXPECT_EQ(v, 5);
  EXPECT_TRUE(plist::ReadNumberExact(yes.get(), &v));
  EXPECT_EQ(v, 1);
  v = 5;
  EXPECT_FALSE(plist::ReadNumber(text.get(), &v));
  EXPECT_FALSE(plist::ReadNumber(static_cast<const plist::Value*>(nullptr), &v));
  EXPECT_EQ(v, 5);
}

TEST(DictionaryTest, FindSetRemove) {
  plist::Dictionary d;
  EXPECT_EQ(d.Find("a"), nullptr);
  d.Set("a", plist::MakeString("one"));
  d.Set("a", plist::MakeString("two"));  // replaces
  // Set on an existing key must not add a second entry, so the size stays 1 after two calls.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(plist::As<plist::String>(d.Find("a"))->text(), "two");
  EXPECT_EQ(d.Find("A"), nullptr);  // keys are case-sensitive
  EXPECT_FALSE(d.Remove("b"));
  EXPECT_TRUE(d.Remove("a"));
  EXPECT_EQ(d.Find("a"), nullptr);
  EXPECT_EQ(d.size(), 0u);
}

TEST(DictionaryTest, KeysInByteOrder) {
  plist::Dictionary d;
  // Order goes by unsigned byte value: the empty key, B (0x42), a (0x61), b (0x62), then the key
  // that starts with 0xC3. The empty key adds a bar and nothing else, hence the two bars at the
  // start of the expected text. The Python script in plistlib_test.cc sorts its keys the same way
  // and depends on this order.
  for (const char* k : {"b", "\xc3\xa9", "B", "a", ""}) d.Set(k, plist::MakeString(k));
  std::string order;
  for (const auto& [key, value] : d.entries()) order += "|" + key;
  EXPECT_EQ(order, "||B|a|b|\xc3\xa9");
}

TEST(DataTest, FromBytes) {
  // The array has no terminator, so sizeof gives 3. The length, not the NUL in the middle, decides
  // where the data ends.
  const char raw[] = {'x', '\0', 'y'};
  plist::Data d(raw, sizeof raw);
  EXPECT_EQ(d.length(), 3u);
  EXPECT_EQ(d.bytes()[1], 0);
  // A null pointer is accepted together with length 0 and gives empty data.
  EXPECT_EQ(plist::Data(nullptr, 0).length(), 0u);
}

}  // namespace
