#include "XmlWriter.h"

#include <gtest/gtest.h>

namespace {

ComponentInfo record(int status, std::string message) {
    ComponentInfo info;
    info.componentId = "28897";
    info.displayName = "CPLD";
    info.version = "2.0.17";
    info.status = status;
    info.message = std::move(message);
    return info;
}

TEST(XmlWriter, InventoryDocumentIsExact) {
    XmlWriter writer;
    EXPECT_EQ(writer.writeInventory(record(0, "Success")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SVMInventory lang=\"en\"><Device  "
              "componentID=\"28897\" display=\"CPLD\"><Application componentType=\"FRMW\" "
              "version=\"2.0.17\" display=\"CPLD Firmware \"><SPStatus result=\"true\"><Message "
              "id=\"0\">Success</Message></SPStatus>\t</Application></Device></SVMInventory>");
}

TEST(XmlWriter, ExecutionDocumentIsExactAndAlwaysAsksForReboot) {
    XmlWriter writer;
    EXPECT_EQ(writer.writeExecution(record(58, "No package")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SVMExecution lang=\"en\"><Device "
              "componentID=\"28897\" display=\"CPLD\"><Application componentType=\"FRMW\" "
              "version=\"2.0.17\" display=\"CPLD Firmware \"><SPStatus result=\"false\"><Message "
              "id=\"58\">No package</Message></SPStatus>\t</Application></Device>"
              "<RebootRequired>1</RebootRequired></SVMExecution>");
}

TEST(XmlWriter, ValuesGoInUnescapedAndEmptyValuesStayEmpty) {
    XmlWriter writer;
    ComponentInfo info = record(-3, "a & b < c");
    info.componentId.clear();
    std::string doc = writer.writeInventory(info);
    EXPECT_NE(doc.find("<Message id=\"-3\">a & b < c</Message>"), std::string::npos);
    EXPECT_NE(doc.find("componentID=\"\""), std::string::npos);
    EXPECT_NE(doc.find("result=\"false\""), std::string::npos);
}

TEST(XmlWriter, SecondDocumentComesWithTheFirst) {
    XmlWriter writer;
    std::string inventory = writer.writeInventory(record(0, "ok"));
    std::string both = writer.writeExecution(record(0, "ok"));
    ASSERT_EQ(both.rfind(inventory, 0), 0u);
    EXPECT_EQ(both.substr(inventory.size())
                  .rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                         "<SVMExecution",
                         0),
              0u);
}

}  // namespace
