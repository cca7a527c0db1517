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

// A document type declaration is where entities are declared; the documents read here never
// carry one, so the parse ends as soon as one shows up, before anything it declares is read.
void refuse_document_type(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    *static_cast<bool*>(ctxt->_private) = true;
    xmlStopParser(ctxt);
}

struct ContextDeleter {
    void operator()(xmlParserCtxtPtr ctxt) const { xmlFreeParserCtxt(ctxt); }
};
}  // namespace

Element Element::from_text(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) return Element(nullptr, nullptr);
    // Parse errors are expected outcomes here; keep libxml2 from printing them.
    xmlSetGenericErrorFunc(nullptr, ignore_errors);
    std::unique_ptr<xmlParserCtxt, ContextDeleter> ctxt(xmlNewParserCtxt());
    if (!ctxt || !ctxt->sax) return Element(nullptr, nullptr);
    bool has_document_type = false;
    ctxt->_private = &has_document_type;
    ctxt->sax->internalSubset = refuse_document_type;
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    xmlDocPtr doc =
        xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), "reply.xml", "UTF-8", options);
    if (!doc) return Element(nullptr, nullptr);
    auto owner = std::make_shared<Document>(doc);
    if (has_document_type || doc->intSubset || doc->extSubset) return Element(nullptr, nullptr);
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
    // Text and character data of the element and everything inside it, in document order.
    // Entity references are passed over, never expanded: a reply must not be able to make a
    // small text stand for a huge one.
    std::string out;
    xmlNodePtr top = as_node(node_);
    xmlNodePtr n = top->children;
    while (n) {
        if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content)
            out += reinterpret_cast<const char*>(n->content);
        if (n->type == XML_ELEMENT_NODE && n->children) {
            n = n->children;
            continue;
        }
        while (n != top && !n->next) n = n->parent;
        if (n == top) break;
        n = n->next;
    }
    return out;
}

std::optional<Element> child(const std::optional<Element>& element, std::string_view name) {
    if (!element) throw MissingElementError(std::string(name));
    return element->child(name);
}

}  // namespace platform::xml
