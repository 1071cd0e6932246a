// Command-line parsing: accepted forms and the refusals other tools will see.
#include "Options.h"

#include <gtest/gtest.h>

namespace krv::phone {
namespace {

// Lets a test write its arguments as a braced list, including an empty one.
ParsedOptions parse(std::vector<std::string_view> args) { return parseOptions(args); }

TEST(Options, DefaultsAndAcceptedForms) {
  const ParsedOptions none = parse({});
  // A successful parse is told by options being set; on a refusal it is empty and error holds the
  // text.
  ASSERT_TRUE(none.options);
  EXPECT_FALSE(none.options->host);
  EXPECT_EQ(none.options->port, 52700);
  EXPECT_FALSE(none.options->token);
  EXPECT_DOUBLE_EQ(none.options->helloInterval, 1.0);

  const ParsedOptions all = parse({"--host", "::1", "--port", "40000", "--token", "0x00000000000000ff", "--script",
                                   "a.txt", "--script", "-", "--hello-interval", "0", "--no-meters", "--no-sent",
                                   "--hex", "--batch", "--name", "Studio Mac", "--discover-timeout", "0.5"});
  ASSERT_TRUE(all.options) << all.error;
  const Options& o = *all.options;
  EXPECT_EQ(o.host, std::optional<std::string>("::1"));
  EXPECT_EQ(o.port, 40000);
  // Leading zeros are allowed: sixteen hex digits ending in ff give 255.
  EXPECT_EQ(o.token, std::optional<std::uint64_t>(255));
  // A repeated --script adds to the list in command-line order instead of replacing the earlier
  // name.
  EXPECT_EQ(o.scripts, (std::vector<std::string>{"a.txt", "-"}));
  // Zero is the lower end of the accepted 0..3600 and must not be taken for a missing value.
  EXPECT_DOUBLE_EQ(o.helloInterval, 0);
  EXPECT_FALSE(o.printMeters);
  EXPECT_FALSE(o.printSent);
  EXPECT_TRUE(o.printHex);
  EXPECT_EQ(o.mode, ConsoleMode::batch);
  EXPECT_EQ(o.serviceName, "Studio Mac");
  EXPECT_DOUBLE_EQ(o.discoverTimeout, 0.5);
}

// The largest token is 2^64 - 1. One more in decimal, or a seventeenth significant hex digit, must
// be refused and not wrap. Signs are refused as well; strtoull, for one, would turn -1 into the
// largest token.
TEST(Options, TokensAreFull64BitNumbers) {
  EXPECT_EQ(parseToken("0xffffffffffffffff"), std::optional<std::uint64_t>(~0ULL));
  EXPECT_EQ(parseToken("18446744073709551615"), std::optional<std::uint64_t>(~0ULL));
  EXPECT_EQ(parseToken("0"), std::optional<std::uint64_t>(0));
  for (const char* bad : {"18446744073709551616", "0x1ffffffffffffffff", "-1", "+1", "0x", "", "12ab", "0xzz"}) {
    EXPECT_FALSE(parseToken(bad)) << bad;
  }
}

// A missing value gives the same text as a bad one, as the three port rows show: 0 and 65536 lie
// just outside the range, and the last has no value at all. The messages are compared whole, so
// any rewording has to be made here too.
TEST(Options, RefusalsNameTheOption) {
  const std::pair<std::vector<std::string_view>, const char*> cases[] = {
      {{"--port", "0"}, "--port: needs a port 1..65535"},
      {{"--port", "65536"}, "--port: needs a port 1..65535"},
      {{"--port"}, "--port: needs a port 1..65535"},
      {{"--host"}, "--host: needs a host name or address"},
      {{"--token", "abc"}, "--token: needs a 64-bit number, decimal or 0x-hex"},
      {{"--hello-interval", "-1"}, "--hello-interval: needs seconds 0..3600"},
      {{"--script"}, "--script: needs a file name or -"},
      {{"--verbose"}, "unknown option \"--verbose\" (see --help)"},
      {{"--interactive", "--script", "x"}, "--interactive and --script exclude each other"},
  };
  for (const auto& [args, error] : cases) {
    const ParsedOptions p = parseOptions(args);
    EXPECT_FALSE(p.options) << error;
    EXPECT_EQ(p.error, error);
  }
}

}  // namespace
}  // namespace krv::phone
