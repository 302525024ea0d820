// The message of the result document, looked up in "ErrorCodes.xml".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "DriverMachine.h"
#include "Pelvane.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const char* const kTag = "..\\..\\src\\Pelvane:";

class ErrorCatalogue : public DriverMachine {};

struct CatalogueCase {
    std::string name;
    std::optional<std::string> catalogue;  // nullopt: no file
    int code;
    std::string message;
    std::string logLine;
};

std::ostream& operator<<(std::ostream& out, const CatalogueCase& c) {
    return out << c.name;
}

const std::string kComplete =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ErrorCodes>\n"
    "  <!-- codes of the CPLD package -->\n"
    "  <ErrorCode CodeNo=\"0\" Discription=\"The operation completed successfully.\"/>\n"
    "  <ErrorCode CodeNo=\"15\" Discription=\"Unable to access the controller.\"/>\n"
    "  <ErrorCode CodeNo=\"58\" Discription=\"Package description &amp; identity unusable.\"/>\n"
    "</ErrorCodes>\n";

std::string catalogueOf(const std::string& entries) {
    return "<ErrorCodes>\n" + entries + "</ErrorCodes>\n";
}

const CatalogueCase kCases[] = {
    {"Found", kComplete, 58, "Package description & identity unusable.", "Error Message found"},
    {"FoundForZero", kComplete, 0, "The operation completed successfully.", "Error Message found"},
    {"NoEntryForCode", kComplete, 24, "Unknown Error Code", "Unknown Error Code"},
    {"Missing", std::nullopt, 0, "Error Messages File not found",
     "Could not Parse Error Messages File"},
    {"NotWellFormed", "<ErrorCodes><ErrorCode CodeNo=\"0\" Discription=\"x\">", 0,
     "Error Messages File not found", "Could not Parse Error Messages File"},
    // An empty file is no document to the parser at all.
    {"EmptyFile", "", 0, "Error Messages File not found", "Could not Parse Error Messages File"},
    {"OtherRoot", "<Codes><ErrorCode CodeNo=\"0\" Discription=\"x\"/></Codes>", 0,
     "Malformed XML in Error Messages File", "Malformed XML in Error Messages File"},
    {"LeadingZeroDoesNotMatch", catalogueOf("<ErrorCode CodeNo=\"058\" Discription=\"x\"/>"), 58,
     "Unknown Error Code", "Unknown Error Code"},
    {"SpacesDoNotMatch", catalogueOf("<ErrorCode CodeNo=\" 58 \" Discription=\"x\"/>"), 58,
     "Unknown Error Code", "Unknown Error Code"},
    {"FirstOfDuplicatesWins",
     catalogueOf("<ErrorCode CodeNo=\"9\" Discription=\"first\"/>"
                 "<ErrorCode CodeNo=\"9\" Discription=\"second\"/>"),
     9, "first", "Error Message found"},
    {"EmptyDiscription",
     catalogueOf("<ErrorCode CodeNo=\"63\" Discription=\"\"/>"
                 "<ErrorCode CodeNo=\"63\" Discription=\"later\"/>"),
     63, "Unknown Error Code", "Unknown Error Code"},
    {"AbsentDiscription", catalogueOf("<ErrorCode CodeNo=\"63\"/>"), 63, "Unknown Error Code",
     "Unknown Error Code"},
    {"OnlyErrorCodeElementsCount",
     catalogueOf("<ErrorCode Discription=\"no code\"/>"
                 "<Other CodeNo=\"15\" Discription=\"other element\"/>"
                 "<!-- <ErrorCode CodeNo=\"15\" Discription=\"comment\"/> -->"
                 "<Group><ErrorCode CodeNo=\"15\" Discription=\"nested\"/></Group>"
                 "<ErrorCode CodeNo=\"15\" Discription=\"entry\"/>"),
     15, "entry", "Error Message found"},
    // A negative code never reaches the catalogue, so even a missing one is fine.
    {"NegativeCode", std::nullopt, -3, "Internal Error. Code: -3", "Internal Error. Code: -3"},
};

class ErrorCatalogueCases : public ErrorCatalogue,
                            public ::testing::WithParamInterface<CatalogueCase> {};

TEST_P(ErrorCatalogueCases, MessageAndLogLine) {
    const CatalogueCase& c = GetParam();
    if (c.catalogue) {
        machine.writeFile("ErrorCodes.xml", *c.catalogue);
    }
    Pelvane driver;
    EXPECT_EQ(driver.getErrorMessage(c.code), c.message);
    EXPECT_THAT(log(), HasSubstr(kTag));
    EXPECT_THAT(log(), HasSubstr(":" + c.logLine + "\n"));
    // Standard error belongs to the program's own messages, not the parser's.
    EXPECT_EQ(machine.standardError(), "");
}

INSTANTIATE_TEST_SUITE_P(All, ErrorCatalogueCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(ErrorCatalogue, EveryLookUpReadsTheCatalogueAfresh) {
    // A successful look-up releases the parser's global state; the next one
    // must set it up again and see the file as it is then.
    machine.writeFile("ErrorCodes.xml", kComplete);
    Pelvane driver;
    EXPECT_EQ(driver.getErrorMessage(0), "The operation completed successfully.");
    EXPECT_EQ(driver.getErrorMessage(15), "Unable to access the controller.");
    machine.writeFile("ErrorCodes.xml",
                      catalogueOf("<ErrorCode CodeNo=\"0\" Discription=\"new\"/>"));
    EXPECT_EQ(driver.getErrorMessage(0), "new");
    EXPECT_EQ(driver.getErrorMessage(15), "Unknown Error Code");
    EXPECT_EQ(driver.getErrorMessage(0), "new");
}

TEST_F(ErrorCatalogue, UnreadableCurrentDirectory) {
    machine.writeFile("ErrorCodes.xml", kComplete);
    Pelvane driver;
    // The driver's storage session reads the current directory too.
    simhost::FaultPlan& faults = machine.host().faults();
    faults.fail("GetCurrentDirectoryA", faults.uses("GetCurrentDirectoryA") + 1,
                host::ERROR_ACCESS_DENIED);
    EXPECT_EQ(driver.getErrorMessage(0), "Could not get CWD");
    EXPECT_THAT(log(), HasSubstr(":Could not get current working directory\n"));
    EXPECT_THAT(log(), Not(HasSubstr("Error Message found")));
    EXPECT_EQ(machine.host().faults().fired("GetCurrentDirectoryA"), 1u);
}

}  // namespace
