#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/xml/xml_element.h"

using platform::xml::Element;

TEST(XmlElement, WalksChildrenByLocalNameAndReadsText) {
    auto root = Element::from_text(
        "<S:Envelope xmlns:S='urn:s'><S:Body><ns2:R xmlns:ns2='urn:r'><R><id>abc<b>12</b></id></R></ns2:R>"
        "</S:Body></S:Envelope>");
    ASSERT_TRUE(root.valid());
    EXPECT_EQ(root.name(), "Envelope");
    auto id = platform::xml::child(root.child("Body")->child("R")->child("R"), "id");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->text(), "abc12");
    EXPECT_FALSE(root.child("Header"));
    // A lookup through a missing element is an error of its own, not an empty answer.
    EXPECT_THROW(platform::xml::child(root.child("Header"), "x"), platform::xml::MissingElementError);
}

TEST(XmlElement, RefusesDamagedAndHostileDocuments) {
    for (const char* bad : {"", "not xml", "<a><b></a>", "<a>", "200"}) EXPECT_FALSE(Element::from_text(bad).valid()) << bad;

    // A document type declaration is refused outright, whatever it declares: internal
    // entities that multiply a small reply, external ones, or nothing at all.
    const std::string big(50000, 'A');
    std::string uses;
    for (int i = 0; i < 20000; ++i) uses += "&a;";
    const std::vector<std::string> declaring = {
        "<?xml version='1.0'?><!DOCTYPE S:Envelope [<!ENTITY a \"" + big + "\">]><S:Envelope xmlns:S='urn:s'>"
            "<S:Body><r>" + uses + "</r></S:Body></S:Envelope>",
        "<?xml version='1.0'?><!DOCTYPE a [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><a>&e;</a>",
        "<!DOCTYPE a SYSTEM 'http://127.0.0.1:9/a.dtd'><a>x</a>",
        "<!DOCTYPE a><a>x</a>",
        "<!DOCTYPE a [<!ATTLIST a b CDATA 'x'>]><a/>",
    };
    for (const auto& doc : declaring) EXPECT_FALSE(Element::from_text(doc).valid()) << doc.substr(0, 60);
}

TEST(XmlElement, TextJoinsCharacterDataAndThePredefinedEntitiesOnly) {
    auto root = Element::from_text("<a>x &amp; &lt;y&gt; &#65;&#x42;<b><![CDATA[<c>]]></b><!-- note --><?pi?>z</a>");
    ASSERT_TRUE(root.valid());
    EXPECT_EQ(root.text(), "x & <y> AB<c>z");
    // An entity that nothing declares makes the document not well-formed.
    EXPECT_FALSE(Element::from_text("<a>&undeclared;</a>").valid());
}
