#include "platform/xml/xml_element.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>

namespace platform::xml {

class Document {
public:
    explicit Document(xmlDocPtr doc) : doc_(doc) {}
    ~Document() { xmlFreeDoc(doc_); }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    xmlDocPtr get() const { return doc_; }

private:
    xmlDocPtr doc_;
};

namespace {
void ignore_errors(void*, const char*, ...) {}

xmlNodePtr as_node(void* p) { return static_cast<xmlNodePtr>(p); }
}  // namespace

Element Element::from_text(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) return Element(nullptr, nullptr);
    // Parse errors are expected outcomes here; keep libxml2 from printing them.
    xmlSetGenericErrorFunc(nullptr, ignore_errors);
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "reply.xml", "UTF-8", options);
    if (!doc) return Element(nullptr, nullptr);
    auto owner = std::make_shared<Document>(doc);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!root) return Element(nullptr, nullptr);
    return Element(owner, root);
}

std::string Element::name() const {
    if (!node_) return "";
    return reinterpret_cast<const char*>(as_node(node_)->name);
}

std::optional<Element> Element::child(std::string_view name) const {
    if (!node_) throw MissingElementError(std::string(name));
    for (xmlNodePtr c = as_node(node_)->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(c->name)) return Element(doc_, c);
    }
    return std::nullopt;
}

std::string Element::text() const {
    if (!node_) return "";
    xmlChar* content = xmlNodeGetContent(as_node(node_));
    if (!content) return "";
    std::string out = reinterpret_cast<const char*>(content);
    xmlFree(content);
    return out;
}

std::optional<Element> child(const std::optional<Element>& element, std::string_view name) {
    if (!element) throw MissingElementError(std::string(name));
    return element->child(name);
}

}  // namespace platform::xml
