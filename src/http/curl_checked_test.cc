/*
 * Runs the checked wrappers against the real libcurl, without any transfer: refusals are provoked
 * with values it does not accept. The expected messages include libcurl's own error texts, so they
 * also depend on the library's wording.
 */
#include "http/curl_checked.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class CurlCheckedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Comes before any test's easy_ is created, and the matching cleanup runs after the last one
    // is destroyed, so every handle lives within the global setup.
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  }
  static void TearDownTestSuite() { curl_global_cleanup(); }

  void SetUp() override { ASSERT_TRUE(easy_); }

  CurlEasy easy_{curl_easy_init()};
};

TEST_F(CurlCheckedTest, RefusedOptionIsNamedWithLibcurlsReason) {
  CurlOptions options(easy_.get());
  options.set(CURLOPT_NOSIGNAL, 1L);
  options.set(CURLOPT_USERAGENT, "booklist/test");
  EXPECT_TRUE(options.err().ok());
  options.set(CURLOPT_SSLVERSION, 999L);
  const std::string refusal =
      "set CURLOPT_SSLVERSION: A libcurl function was given a bad argument";
  EXPECT_EQ(options.err().text(), refusal);
  // The first refusal stays: this one would name another option.
  options.set(CURLOPT_HTTP_VERSION, 999L);
  EXPECT_EQ(options.err().text(), refusal);
}

TEST_F(CurlCheckedTest, UnknownOptionIsNamedByNumber) {
  EXPECT_EQ(
      optionError(static_cast<CURLoption>(999999), CURLE_UNKNOWN_OPTION).text(),
      "set option 999999: An unknown option was passed in to libcurl");
}

TEST_F(CurlCheckedTest, HeaderListKeepsTheFieldsInOrder) {
  const std::vector<std::string> fields = {"Accept:", "Accept-Encoding: gzip",
                                           "Referer: https://h/a"};
  HeaderListResult got = headerList(fields);
  ASSERT_TRUE(got.err.ok());
  std::vector<std::string> listed;
  for (const curl_slist* item = got.list.get(); item != nullptr;
       item = item->next) {
    listed.emplace_back(item->data);
  }
  EXPECT_EQ(listed, fields);
  // With no fields nothing is appended, and the list stays null.
  EXPECT_EQ(headerList({}).list, nullptr);
}

TEST_F(CurlCheckedTest, UnreadableInformationIsNamed) {
  long value = -1;
  EXPECT_TRUE(
      infoLong(easy_.get(), CURLINFO_OS_ERRNO, "CURLINFO_OS_ERRNO", &value)
          .ok());
  // No connection was tried, so the system error number is 0; starting from -1 shows that the
  // value was really written.
  EXPECT_EQ(value, 0);
  // Adding to CURLINFO_LONG keeps the type bits of a long, so the pointer passed still fits while
  // the id itself is unknown.
  Error err = infoLong(easy_.get(), static_cast<CURLINFO>(CURLINFO_LONG + 999),
                       "CURLINFO_UNHEARD_OF", &value);
  EXPECT_EQ(err.text(),
            "read CURLINFO_UNHEARD_OF: An unknown option was passed in to "
            "libcurl");
}

}  // namespace
