// A read-only view of an XML document's elements, as the GSX replies need it: parse from
// UTF-8 text, test validity, find a child element by its local name, read an element's text.
//
// The reader never touches the network and refuses any document that has a document type
// declaration (the only place where entities are declared), and taking text never expands an
// entity: a hostile reply can neither make it fetch nor balloon.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::xml {

class Document;

class Element {
public:
    // Parses `text` as a document and answers its root element; an element that is not
    // valid() when the text is not well-formed XML, has no root or declares a document type.
    static Element from_text(std::string_view text);

    bool valid() const { return node_ != nullptr; }
    // The local name (without namespace prefix); empty for an invalid element.
    std::string name() const;
    // The first child element whose local name equals `name`.
    std::optional<Element> child(std::string_view name) const;
    // The text content of the element and everything inside it.
    std::string text() const;

private:
    Element(std::shared_ptr<Document> doc, void* node) : doc_(std::move(doc)), node_(node) {}
    std::shared_ptr<Document> doc_;
    void* node_ = nullptr;
};

// Raised when a lookup is made on an element that is not there: the code that walks a reply
// treats "the element is missing" and "a lookup went through a missing element" differently.
class MissingElementError : public std::runtime_error {
public:
    explicit MissingElementError(const std::string& name)
        : std::runtime_error("no element to look up '" + name + "' in") {}
};

// child() on an optional element: nothing when the child is absent, MissingElementError when
// the element itself is absent.
std::optional<Element> child(const std::optional<Element>& element, std::string_view name);

}  // namespace platform::xml
