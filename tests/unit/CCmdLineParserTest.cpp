#include "CCmdLineParser.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ParseCase {
    std::vector<const char*> args;
    int flags;
    std::string outFile;
};

class CCmdLineParserTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CCmdLineParserTest, FlagsAndOutputName) {
    std::vector<const char*> argv = {"cpldrix"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    CCmdLineParser parser;
    EXPECT_EQ(parser.parse(static_cast<int>(argv.size()), argv.data()), 0);
    EXPECT_EQ(parser.getFlags(), GetParam().flags);
    EXPECT_EQ(parser.getOutFileName(), GetParam().outFile);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CCmdLineParserTest,
    ::testing::Values(ParseCase{{"-h"}, OPT_HELP, ""}, ParseCase{{"-H"}, OPT_HELP, ""},
                      ParseCase{{"-?"}, OPT_HELP, ""},
                      ParseCase{{"-i", "-U"}, OPT_INVENTORY | OPT_UPDATE, ""},
                      ParseCase{{"-I", "-D"}, OPT_INVENTORY | OPT_DEBUG, ""},
                      ParseCase{{"-i=abc"}, OPT_INVENTORY, ""},
                      ParseCase{{"-o=a=b.xml"}, OPT_OUTPUT, "a=b.xml"},
                      ParseCase{{"-O=x.xml", "-o=y.xml"}, OPT_OUTPUT, "y.xml"},
                      ParseCase{{"-o=x.xml", "-o"}, OPT_OUTPUT, ""},
                      // Whole, case-sensitive spellings only: no prefixes, long or slash forms.
                      ParseCase{{"-inventory", "/i", "--u", "-x", "-iu", "i"}, 0, ""},
                      ParseCase{{"-d", "-d", "-i"}, OPT_DEBUG | OPT_INVENTORY, ""}));

}  // namespace
