#include <gtest/gtest.h>

#include "collab/azure/http_message.hpp"

namespace collab::azure {
namespace {

TEST(HttpHeaders, LookupIgnoresCaseAndSetReplacesEveryField) {
  HttpHeaders headers{{"Retry-After", "5"}, {"x-ms-request-id", "a"}, {"RETRY-AFTER", "7"}};
  EXPECT_EQ(headers.get("retry-after"), "5");
  EXPECT_EQ(headers.get("X-MS-REQUEST-ID"), "a");
  EXPECT_FALSE(headers.get("Location").has_value());

  headers.set("retry-after", "9");
  ASSERT_EQ(headers.fields().size(), 2u);
  EXPECT_EQ(headers.fields()[0].first, "Retry-After");  // first spelling, first place
  EXPECT_EQ(headers.fields()[0].second, "9");

  headers.remove("X-Ms-Request-Id");
  EXPECT_FALSE(headers.contains("x-ms-request-id"));
}

TEST(RedactUrl, KeepsApiVersionAndHidesOtherQueryValuesAndUserInfo) {
  struct Case {
    const char* url;
    const char* redacted;
    const char* pathAndQuery;
  } cases[] = {
      {"https://management.azure.com/subscriptions?api-version=2015-01-01",
       "https://management.azure.com/subscriptions?api-version=2015-01-01",
       "/subscriptions?api-version=2015-01-01"},
      {"https://management.azure.com/x?api-version=2024-05-01&$skiptoken=abc%3D&sig=s3cr3t",
       "https://management.azure.com/x?api-version=2024-05-01&$skiptoken=REDACTED&sig=REDACTED",
       "/x?api-version=2024-05-01&$skiptoken=REDACTED&sig=REDACTED"},
      {"https://user:pa55@host.example:8443/p?%24top=5&flag#frag",
       "https://host.example:8443/p?%24top=5&flag", "/p?%24top=5&flag"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9", "/"},
      {"https://[::1]:443/a/b?", "https://[::1]:443/a/b?", "/a/b?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(redactUrl(c.url), c.redacted);
    EXPECT_EQ(pathAndQuery(c.url, true), c.pathAndQuery);
  }
  EXPECT_EQ(pathAndQuery("https://h/x?sig=abc"), "/x?sig=abc");
}

TEST(IsLoopbackHost, AcceptsOnlyLoopbackNames) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"127.1.2.3", true},
      {"::1", true},
      {"[::1]", true},
      {"0:0:0:0:0:0:0:1", true},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"10.0.0.1", false},
      {"::2", false},
      {"localhost.evil.com", false},
      {"127.0.0.1.nip.io", false},
      {"", false},
      {"::ffff:127.0.0.1", false},  // refused conservatively, as ipaddress does
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(isLoopbackHost(c.host), c.loopback);
  }
}

}  // namespace
}  // namespace collab::azure
