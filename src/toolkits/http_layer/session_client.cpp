/*
 * Gathers the settings for a session-based request manager, then creates the manager from them in
 * one step. SessionClient::build makes a builder on the stack, lets the callback fill its Config,
 * and finishes with to_session_manager. An authorization given before a request serializer exists
 * is parked in a shared mock; setRequestSerializer moves it to the real serializer, or else
 * to_session_manager puts it on the manager's own.
 */
#include "http_layer/session_client.h"

#include <stdexcept>

#include "http_layer/header_wrapper.h"

namespace HTTPLayer {

const std::vector<std::string> SessionClientDSL::SESSION_CONFIGURATION_SHORTHAND{"default", "ephemeral", "background"};

// ---------------------------------------------------------------- Config

SessionClientDSL::Config::RequestSerializerSlot SessionClientDSL::Config::requestSerializer() {
    // The caller gets a copy of the slot, but that copy shares the stored mock, so an
    // authorization written through it is kept.
    if (!request_serializer_) request_serializer_ = std::make_shared<MockRequestSerializer>();
    return *request_serializer_;
}

RequestSerializerPtr SessionClientDSL::Config::setRequestSerializer(RequestSerializerPtr serializer) {
    // The slot is read directly because requestSerializer() would create a mock here, and its nil
    // authorization would then clear the one already on a serializer that is set first.
    if (request_serializer_)
        if (auto* mock = std::get_if<MockPtr>(&*request_serializer_))
            HTTPLayer::set_authorization(serializer, (*mock)->authorization);
    request_serializer_ = serializer;
    return serializer;
}

platform::Value SessionClientDSL::Config::headers() {
    if (headers_.is_nil()) headers_ = platform::Value::dictionary();
    return headers_;
}

// ---------------------------------------------------------------- SessionClientDSL

void SessionClientDSL::apply_header(std::string_view name, std::optional<std::string> value) {
    auto headers = config_.headers();
    // An absent value is recorded as nil, which to_session_manager passes on as nullopt.
    if (value) headers.set(name, *value);
    else headers.set(name, platform::Value());
}

void SessionClientDSL::apply_authorization(const platform::Value& value) {
    auto slot = config_.requestSerializer();
    if (auto* mock = std::get_if<Config::MockPtr>(&slot)) (*mock)->authorization = value;
    else HTTPLayer::set_authorization(std::get<RequestSerializerPtr>(slot), value);
}

void SessionClientDSL::apply_operation_queue(OperationQueuePtr queue) { config_.operationQueue = std::move(queue); }

void SessionClientDSL::apply_request_serializer(RequestSerializerPtr serializer) {
    config_.setRequestSerializer(std::move(serializer));
}

void SessionClientDSL::apply_response_serializer(ResponseSerializerPtr serializer) {
    config_.responseSerializer = std::move(serializer);
}

ResponseSerializerPtr SessionClientDSL::current_response_serializer() { return config_.responseSerializer; }

URLSessionConfigurationPtr SessionClientDSL::session_configuration(const platform::Value& value,
                                                                   std::optional<std::string> identifier) {
    if (value.is_string() || value.is_symbol()) {
        const std::string name = value.is_string() ? std::string(value.as_string()) : value.as_symbol().name;
        URLSessionConfigurationPtr made;
        if (name == "default" || name == "ephemeral") {
            if (identifier)
                throw std::invalid_argument("The \"" + name + "\" session configuration takes no identifier");
            made = name == "default" ? URLSessionConfiguration::default_session_configuration()
                                     : URLSessionConfiguration::ephemeral_session_configuration();
        } else if (name == "background") {
            if (!identifier) throw std::invalid_argument("The \"background\" session configuration needs an identifier");
            made = URLSessionConfiguration::background_session_configuration(*identifier);
        } else {
            throw std::invalid_argument("No session configuration named \"" + name + "\"");
        }
        // Stored only after the name and identifier checks, so a throw there leaves the earlier
        // configuration in place.
        config_.sessionConfiguration = made;
        return made;
    }
    // The identifier is not looked at for an object. The call below picks the pointer overload, so
    // it does not recurse; a null object fails the cast and ends in the type error.
    if (value.is_object())
        if (auto configuration = std::dynamic_pointer_cast<URLSessionConfiguration>(value.as_object()))
            return session_configuration(configuration);
    std::string type = value.is_object() && value.as_object() ? value.as_object()->class_name() : value.type_name();
    throw std::runtime_error(
        "Invalid type for session_configuration; need Symbol, String, or NSURLSessionConfiguration, but got " + type);
}

URLSessionConfigurationPtr SessionClientDSL::session_configuration(URLSessionConfigurationPtr configuration) {
    config_.sessionConfiguration = configuration;
    return configuration;
}

std::shared_ptr<SessionManager> SessionClientDSL::to_session_manager() {
    // Either argument can be null: the URL when its text is malformed, the configuration when none
    // was chosen.
    auto manager = SessionManager::create(base_url_.to_url(), config_.sessionConfiguration);
    if (config_.responseSerializer) manager->set_response_serializer(config_.responseSerializer);
    // This read creates a mock if nothing was set, so the slot holds one of the two kinds. A mock
    // without a truthy authorization leaves the manager's own serializer as it was.
    auto slot = config_.requestSerializer();
    if (auto* real = std::get_if<RequestSerializerPtr>(&slot)) manager->set_request_serializer(*real);
    else if (auto& mock = std::get<Config::MockPtr>(slot); mock->authorization.truthy())
        HTTPLayer::set_authorization(manager->request_serializer(), mock->authorization);
    auto wrapper = manager->headers();
    for (const auto& [name, value] : config_.headers().entries())
        wrapper->set(name, value.is_nil() ? std::nullopt : std::optional<std::string>(value.to_text()));
    if (config_.operationQueue) manager->set_operation_queue(config_.operationQueue);
    return manager;
}

// ---------------------------------------------------------------- SessionClient

std::shared_ptr<SessionManager> SessionClient::build(const URLArg& base_url, const SessionConfigureCallback& configure) {
    // The builder dies on return, so the callback must not keep its reference.
    SessionClientDSL dsl(base_url);
    if (configure) configure(dsl);
    return dsl.to_session_manager();
}

std::shared_ptr<SessionManager> SessionClient::build_shared(const URLArg& base_url,
                                                            const SessionConfigureCallback& configure) {
    // Built before set_shared, so a throw from the callback leaves the shared manager unchanged.
    auto manager = build(base_url, configure);
    set_shared(manager);
    return manager;
}

}  // namespace HTTPLayer
