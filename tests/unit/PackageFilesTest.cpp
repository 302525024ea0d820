// The files of the package folder that neither the document (-o) nor the
// wrapper manifest may be written over, and paths compared as Windows
// resolves them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "PackageFiles.h"
#include "TestMachine.h"

namespace fs = std::filesystem;

namespace {

const std::string kFolder = "C:\\Pkg\\CPLD";

TEST(WholeWindowsPath, ResolvesAsWindowsDoes) {
    const std::pair<std::string, std::string> cases[] = {
        {"package.xml", "C:\\Pkg\\CPLD\\package.xml"},
        {".\\package.xml", "C:\\Pkg\\CPLD\\package.xml"},
        {"payload/../package.xml", "C:\\Pkg\\CPLD\\package.xml"},
        {"payload\\\\cpld.jbc", "C:\\Pkg\\CPLD\\payload\\cpld.jbc"},
        {"package.xml.", "C:\\Pkg\\CPLD\\package.xml"},
        {"package.xml . ", "C:\\Pkg\\CPLD\\package.xml"},
        {"package.xml::$DATA", "C:\\Pkg\\CPLD\\package.xml"},
        {"package.xml:note", "C:\\Pkg\\CPLD\\package.xml"},
        {"c:package.xml", "C:\\Pkg\\CPLD\\package.xml"},
        {"D:package.xml", "D:\\package.xml"},
        {"\\Pkg\\CPLD\\package.xml", "C:\\Pkg\\CPLD\\package.xml"},
        {"C:\\Pkg\\CPLD\\..\\..\\..\\x.xml", "C:\\x.xml"},
        {"\\\\server\\share\\a\\..\\b.xml", "\\\\server\\share\\b.xml"},
        {"\\\\.\\COM1", ""},
        {"\\\\?\\C:\\Pkg\\CPLD\\package.xml", ""},
    };
    for (const auto& [path, whole] : cases) {
        EXPECT_EQ(wholeWindowsPath(path, kFolder), whole) << path;
    }
}

TEST(PackageFileAt, TheFilesThePackageShipsAndTheRunWrites) {
    const std::pair<std::string, std::string> cases[] = {
        {"package.xml", "package.xml"},
        {"PACKAGE.XML", "package.xml"},
        {"errorcodes.xml", "ErrorCodes.xml"},
        {"korainst.bat", "korainst.bat"},
        {"ssibinput.xml", "ssibinput.xml"},
        {"cpldrix.log", "CPLDRIX.log"},
        {"VOSK_DBG.log", "VOSK_DBG.log"},
        {"voskdebuglog", "voskdebuglog"},
        {"payload\\cpld_2.0.18.jbc", "payload\\cpld_2.0.18.jbc"},
        {"Payload\\new.xml", "payload\\new.xml"},
        {"kora\\tavipm64.dll", "kora\\tavipm64.dll"},
        {"payload", ""},
        {"kora", ""},
        {"payloads.xml", ""},
        {"result.xml", ""},
        {"logs\\package.xml", ""},
    };
    for (const auto& [relative, file] : cases) {
        EXPECT_EQ(packageFileAt(relative), file) << relative;
    }
    EXPECT_EQ(pathBelow("c:\\pkg\\cpld\\Package.xml", kFolder), "Package.xml");
    EXPECT_EQ(pathBelow("C:\\Pkg\\CPLD2\\package.xml", kFolder), "");
    EXPECT_EQ(pathBelow(kFolder, kFolder), "");
}

// On the machine: relative to the package folder (the current directory),
// and through a link the package folder holds.
TEST(OutputDestination, IsKnownAsTheFileOfThePackageItIs) {
    TestMachine machine;
    machine.writeFile("package.xml", "<SoftwareComponent/>");
    machine.writeFile("payload/cpld.jbc", "image");
    char buffer[1024] = {};
    ASSERT_NE(machine.host().GetCurrentDirectoryA(sizeof buffer, buffer), 0u);
    const std::string folder = buffer;

    EXPECT_EQ(OutputDestination("Package.XML").packageFile(), "package.xml");
    EXPECT_EQ(OutputDestination(folder + "\\payload\\..\\ErrorCodes.xml").packageFile(),
              "ErrorCodes.xml");
    EXPECT_EQ(OutputDestination("payload/cpld.jbc").packageFile(), "payload\\cpld.jbc");
    EXPECT_EQ(OutputDestination("result.xml").packageFile(), "");
    EXPECT_TRUE(OutputDestination("RESULT.xml").isInPackage("result.xml"));
    EXPECT_FALSE(OutputDestination("out\\result.xml").isInPackage("result.xml"));

    fs::create_symlink("package.xml", machine.packageDir() / "harmless.xml");
    EXPECT_EQ(OutputDestination("harmless.xml").packageFile(), "package.xml");
    fs::create_directory_symlink("payload", machine.packageDir() / "docs");
    EXPECT_EQ(OutputDestination("docs\\new.xml").packageFile(), "payload\\new.xml");
}

}  // namespace
