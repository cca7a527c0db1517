#include <gtest/gtest.h>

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

    // Entities are left unexpanded and external ones are never fetched.
    auto doc = Element::from_text(
        "<?xml version='1.0'?><!DOCTYPE a [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><a>&e;</a>");
    if (doc.valid()) {
        EXPECT_EQ(doc.text().find("root:"), std::string::npos);
    }
}
