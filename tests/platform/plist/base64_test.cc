#include "platform/plist/base64.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

std::string Encode(std::string_view bytes) {
  std::string out = "prefix:";
  plist::AppendBase64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &out);
  return out.substr(7);
}

bool Decode(std::string_view text, std::string* bytes) {
  std::vector<uint8_t> out = {1, 2, 3};  // replaced, not appended to
  if (!plist::DecodeBase64(text, &out)) return false;
  bytes->assign(out.begin(), out.end());
  return true;
}

TEST(Base64Test, StandardVectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(Encode(bytes), text);
    EXPECT_EQ(plist::Base64EncodedLength(std::strlen(bytes)), std::strlen(text));
    std::string decoded;
    ASSERT_TRUE(Decode(text, &decoded)) << text;
    EXPECT_EQ(decoded, bytes);
  }
}

TEST(Base64Test, RoundTripAllLengthsAndBytes) {
  std::string bytes;
  for (int n = 0; n < 300; ++n) {
    std::string decoded;
    ASSERT_TRUE(Decode(Encode(bytes), &decoded)) << n;
    ASSERT_EQ(decoded, bytes) << n;
    bytes += static_cast<char>(n * 37 + 11);
  }
}

TEST(Base64Test, DecodeAccepts) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zm9vYmFy", "foobar"},
      {"Zm9v\nYmFy\n", "foobar"},         // line breaks
      {"\n\t\tZm9vYmE=\n\t\t", "fooba"},  // indentation around
      {"Z m 9 v\r\nY\fm\vE", "fooba"},    // whitespace anywhere, no padding
      {"Zm9vYg", "foob"},                 // padding omitted
      {"Zm9vYg= =", "foob"},              // whitespace inside the padding
      {"Zm9vYmE=\n", "fooba"},
      {"  ", ""},
      {"Zh==", "f"},  // unused low bits are ignored, as standard readers do
  };
  for (const auto& [text, bytes] : cases) {
    std::string decoded;
    ASSERT_TRUE(Decode(text, &decoded)) << text;
    EXPECT_EQ(decoded, bytes) << text;
  }
}

TEST(Base64Test, DecodeRejects) {
  for (const char* text : {
           "Z",         // one character cannot make a byte
           "Zm9vY",     // nor can a final group of one
           "Zm9v*mFy",  // not in the alphabet
           "Zm9v-_Fy",  // URL-safe alphabet
           "Zm9vYmF\x80",
           "Zm=v",      // padding in the middle of a group
           "Z===",      // padding after a single character
           "Zg=",       // padding that does not complete the group
           "Zg===",     // too much padding
           "Zg==Zg==",  // data after the padding
           "=",
           "====",
       }) {
    std::string decoded;
    EXPECT_FALSE(Decode(text, &decoded)) << text;
  }
}

}  // namespace
