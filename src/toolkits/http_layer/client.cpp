/*
 * Turns the calls made in a configuration callback into settings on a live request manager.
 * Client::build creates the manager, lends it to a ClientDSL while the callback runs, then fills
 * in a missing operation queue. Each public word of the builder passes through a virtual apply_
 * hook, which lets a derived builder send the setting elsewhere; the hooks here reach the manager
 * through target(). Headers and authorization act on the request serializer current at that
 * moment, so their order relative to request_serializer matters.
 */
#include "http_layer/client.h"

#include <stdexcept>

#include "http_layer/header_wrapper.h"

namespace HTTPLayer {

namespace {

// Exact, case-sensitive scan in table order: "json" finds its kind, while "JSON" reaches the
// throw.
template <typename Table>
auto lookup(const Table& table, const std::string& keyword, const char* what) {
    for (const auto& [name, kind] : table)
        if (name == keyword) return kind;
    throw std::invalid_argument(std::string("No ") + what + " serializer for the keyword \"" + keyword + "\"");
}

// The serializer `choice` names: made by the kind its keyword has in `table`, made by its
// kind, or the one it holds.
template <typename Kind, typename Ptr, typename Table>
Ptr chosen(const SerializerChoice<Kind, Ptr>& choice, const Table& table, const char* what) {
    // A choice is built from one form only, so at most one branch has something to use. A null
    // ready-made serializer has neither keyword nor kind, lands in the last branch and is refused
    // by the check below before it can reach a manager.
    Ptr serializer;
    if (choice.keyword()) serializer = lookup(table, *choice.keyword(), what)->make();
    else if (choice.kind()) serializer = choice.kind()->make();
    else serializer = choice.serializer();
    if (!serializer) throw std::invalid_argument(std::string("No ") + what + " serializer given");
    return serializer;
}

}  // namespace

const std::vector<std::pair<std::string, const RequestSerializerKind*>> ClientDSL::OPERATION_TO_REQUEST_SERIALIZER{
    {"json", &platform::http::JSONRequestSerializer::kind()},
    {"plist", &platform::http::PropertyListRequestSerializer::kind()},
};

const std::vector<std::pair<std::string, const ResponseSerializerKind*>> ClientDSL::OPERATION_TO_RESPONSE_SERIALIZER{
    {"json", &platform::http::JSONResponseSerializer::kind()},
    {"xml", &platform::http::XMLParserResponseSerializer::kind()},
    {"plist", &platform::http::PropertyListResponseSerializer::kind()},
    {"image", &platform::http::ImageResponseSerializer::kind()},
    {"http", &platform::http::ResponseSerializer::kind()},
    {"form", &platform::http::ResponseSerializer::kind()},
};

// The returned pointer shares ownership, so the manager stays alive until the calling hook's
// statement ends, even if its last other owner lets go meanwhile.
std::shared_ptr<OperationManager> ClientDSL::target() const {
    auto m = manager_.lock();
    if (!m) throw InvalidReferenceError("Invalid reference: the request manager of this builder is gone");
    return m;
}

std::optional<std::string> ClientDSL::header(std::string_view name, std::optional<std::string> value) {
    apply_header(name, value);
    return value;
}

platform::Value ClientDSL::authorization(platform::Value value) {
    apply_authorization(value);
    return value;
}

OperationQueuePtr ClientDSL::operation_queue(OperationQueuePtr queue) {
    apply_operation_queue(queue);
    return queue;
}

// The choice is resolved before the hook runs, so a throw from chosen leaves the present
// serializer in place.
RequestSerializerPtr ClientDSL::request_serializer(const RequestSerializerChoice& choice) {
    auto serializer = chosen(choice, OPERATION_TO_REQUEST_SERIALIZER, "request");
    apply_request_serializer(serializer);
    return serializer;
}

ResponseSerializerPtr ClientDSL::response_serializer(const ResponseSerializerChoice& choice) {
    auto serializer = chosen(choice, OPERATION_TO_RESPONSE_SERIALIZER, "response");
    apply_response_serializer(serializer);
    // Read back through the hook rather than reusing the local, so the options and the answer
    // concern what the builder really holds. With "json" the cast succeeds and the options are
    // set; with "xml" it yields null and nothing more happens.
    auto current = current_response_serializer();
    if (!choice.serializer())
        if (auto json = std::dynamic_pointer_cast<platform::http::JSONResponseSerializer>(current))
            json->set_reading_options(platform::http::JSONResponseSerializer::MutableContainers);
    return current;
}

void ClientDSL::apply_header(std::string_view name, std::optional<std::string> value) {
    target()->headers()->set(name, std::move(value));
}

void ClientDSL::apply_authorization(const platform::Value& value) { target()->set_authorization(value); }

void ClientDSL::apply_operation_queue(OperationQueuePtr queue) { target()->set_operation_queue(std::move(queue)); }

void ClientDSL::apply_request_serializer(RequestSerializerPtr serializer) {
    target()->set_request_serializer(std::move(serializer));
}

void ClientDSL::apply_response_serializer(ResponseSerializerPtr serializer) {
    target()->set_response_serializer(std::move(serializer));
}

ResponseSerializerPtr ClientDSL::current_response_serializer() { return target()->response_serializer(); }

std::shared_ptr<OperationManager> Client::build(const URLArg& base_url, const ConfigureCallback& configure) {
    auto manager = OperationManager::create(base_url.to_url());
    if (configure) {
        ClientDSL dsl(manager);
        configure(dsl);
    }
    // Runs after the callback so that a queue chosen there wins; a callback that sets a null queue
    // also ends up with the main one.
    if (!manager->operation_queue()) manager->set_operation_queue(platform::http::OperationQueue::main_queue());
    return manager;
}

// The manager is stored only once build has returned, so a throwing callback leaves the earlier
// shared manager in place.
std::shared_ptr<OperationManager> Client::build_shared(const URLArg& base_url, const ConfigureCallback& configure) {
    auto manager = build(base_url, configure);
    set_shared(manager);
    return manager;
}

}  // namespace HTTPLayer
