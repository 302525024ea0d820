#include "XmlWriter.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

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

TEST(XmlWriter, OrdinaryValuesGoInAsTheyAreAndEmptyValuesStayEmpty) {
    XmlWriter writer;
    ComponentInfo info = record(-3, "The controller's storage > 2 GB: 'no' (see \"help\")");
    info.componentId.clear();
    std::string doc = writer.writeInventory(info);
    EXPECT_NE(doc.find("<Message id=\"-3\">The controller's storage > 2 GB: 'no' (see "
                       "\"help\")</Message>"),
              std::string::npos);
    EXPECT_NE(doc.find("componentID=\"\""), std::string::npos);
    EXPECT_NE(doc.find("result=\"false\""), std::string::npos);
}

struct EscapeCase {
    std::string value;
    std::string asAttribute;  // componentID, version, display
    std::string asText;       // the message
};

// Only what XML requires is written as a reference; what it cannot carry at
// all (C0 controls) is the replacement character.
const EscapeCase kEscapes[] = {
    {"a & b", "a &amp; b", "a &amp; b"},
    {"a < b", "a &lt; b", "a &lt; b"},
    {"a > b", "a > b", "a > b"},
    {"]]>", "]]>", "]]&gt;"},  // only character data may not hold "]]>"
    {"say \"x\"", "say &quot;x&quot;", "say \"x\""},
    {"it's", "it's", "it's"},
    {"&amp;", "&amp;amp;", "&amp;amp;"},
    {"a\r\nb", "a&#13;&#10;b", "a&#13;\nb"},
    {"a\tb", "a&#9;b", "a\tb"},
    {std::string("a\x01"
                 "b\x1f"),
     "a&#xFFFD;b&#xFFFD;", "a&#xFFFD;b&#xFFFD;"},
    {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
};

TEST(XmlWriter, ValuesAreEscapedAsXmlRequires) {
    for (const EscapeCase& c : kEscapes) {
        SCOPED_TRACE(c.value);
        ComponentInfo info = record(24, c.value);
        info.componentId = c.value;
        info.version = c.value;
        info.displayName = c.value;
        XmlWriter writer;
        const std::string doc = writer.writeExecution(info);
        EXPECT_EQ(doc,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SVMExecution lang=\"en\"><Device "
                  "componentID=\"" +
                      c.asAttribute + "\" display=\"" + c.asAttribute +
                      "\"><Application componentType=\"FRMW\" version=\"" + c.asAttribute +
                      "\" display=\"" + c.asAttribute +
                      " Firmware \"><SPStatus result=\"false\"><Message id=\"24\">" + c.asText +
                      "</Message></SPStatus>\t</Application></Device>"
                      "<RebootRequired>1</RebootRequired></SVMExecution>");
    }
}

// The attribute values and the message, as a reader of the document gets
// them: one Device, one SPStatus.
struct ReadBack {
    bool wellFormed = false;
    int devices = 0;
    int statuses = 0;
    std::string componentId;
    std::string result;
    std::string message;
};

std::string propertyOf(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

void walk(xmlNode* node, ReadBack& out) {
    for (; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) {
            continue;
        }
        const std::string name = reinterpret_cast<const char*>(node->name);
        if (name == "Device") {
            ++out.devices;
            out.componentId = propertyOf(node, "componentID");
        } else if (name == "SPStatus") {
            ++out.statuses;
            out.result = propertyOf(node, "result");
        } else if (name == "Message") {
            xmlChar* text = xmlNodeGetContent(node);
            out.message = text ? reinterpret_cast<const char*>(text) : "";
            xmlFree(text);
        }
        walk(node->children, out);
    }
}

ReadBack readBack(const std::string& document) {
    ReadBack out;
    xmlDoc* doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "doc.xml",
                                nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) {
        return out;
    }
    out.wellFormed = true;
    walk(xmlDocGetRootElement(doc), out);
    xmlFreeDoc(doc);
    return out;
}

// A componentID made to close its attribute and write a successful status of
// its own: the document stays one Device with the run's own status, and the
// reader gets the identifier back as the package spelled it.
TEST(XmlWriter, CraftedComponentIdCannotForgeAStatus) {
    const std::string forged =
        "1234\" display=\"CPLD\"><Application componentType=\"FRMW\" version=\"2.0.19\" "
        "display=\"CPLD Firmware \"><SPStatus result=\"true\"><Message id=\"0\">The operation "
        "completed successfully.</Message></SPStatus>\t</Application></Device><Device "
        "componentID=\"x";
    for (const std::string& id : {forged, std::string("a\"b"), std::string("a<b"),
                                  std::string("a&b"), std::string("a\r\nb")}) {
        SCOPED_TRACE(id);
        for (bool inventory : {true, false}) {
            XmlWriter writer;
            ComponentInfo info = record(24, "Copy failed & nothing staged");
            info.componentId = id;
            const ReadBack doc =
                readBack(inventory ? writer.writeInventory(info) : writer.writeExecution(info));
            ASSERT_TRUE(doc.wellFormed);
            EXPECT_EQ(doc.devices, 1);
            EXPECT_EQ(doc.statuses, 1);
            EXPECT_EQ(doc.componentId, id);
            EXPECT_EQ(doc.result, "false");
            EXPECT_EQ(doc.message, "Copy failed & nothing staged");
        }
    }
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
