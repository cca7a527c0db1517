// SessionClient: builds a session-based request manager. The session configuration must be
// known before the manager can exist, so the builder collects every setting in a Config
// record and makes the manager at the end (to_session_manager).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "http_layer/client.h"
#include "http_layer/managers.h"
#include "http_layer/to_url.h"
#include "platform/http/session.h"

namespace HTTPLayer {

using platform::http::URLSessionConfiguration;
using platform::http::URLSessionConfigurationPtr;

class SessionClientDSL : public ClientDSL {
public:
    class Config {
    public:
        // Holds an authorization chosen before any real request serializer exists.
        struct MockRequestSerializer {
            platform::Value authorization;
        };
        using MockPtr = std::shared_ptr<MockRequestSerializer>;
        using RequestSerializerSlot = std::variant<MockPtr, RequestSerializerPtr>;

        ResponseSerializerPtr responseSerializer;
        OperationQueuePtr operationQueue;
        URLSessionConfigurationPtr sessionConfiguration;

        // Read while empty: a new MockRequestSerializer is stored and answered.
        RequestSerializerSlot requestSerializer();
        // Stores `serializer`; when a mock was held, its authorization is applied to
        // `serializer` first (never set: nil, which clears "Authorization").
        RequestSerializerPtr setRequestSerializer(RequestSerializerPtr serializer);
        // Header fields by name, in the order first set; made empty on first read.
        platform::Value headers();

    private:
        std::optional<RequestSerializerSlot> request_serializer_;
        platform::Value headers_;
    };

    // Short names of session configurations, in order: "default", "ephemeral", "background"
    // (the last needs an identifier, the others take none).
    static const std::vector<std::string> SESSION_CONFIGURATION_SHORTHAND;

    explicit SessionClientDSL(URLArg base_url) : base_url_(std::move(base_url)) {}

    Config& operation_manager() { return config_; }
    Config& config() { return config_; }

    // A short name (text or symbol) with an optional identifier, or a session configuration
    // object. Anything else throws std::runtime_error "Invalid type for session_configuration;
    // need Symbol, String, or NSURLSessionConfiguration, but got <type>"; an unknown name or a
    // wrong identifier throws std::invalid_argument. On error the record is unchanged.
    URLSessionConfigurationPtr session_configuration(const platform::Value& value,
                                                     std::optional<std::string> identifier = std::nullopt);
    URLSessionConfigurationPtr session_configuration(URLSessionConfigurationPtr configuration);

    // Makes the manager from the record: configuration, response serializer, request
    // serializer (or the mock's authorization on the manager's own), header fields (after
    // the authorization, so a header "Authorization" wins), operation queue.
    std::shared_ptr<SessionManager> to_session_manager();

protected:
    void apply_header(std::string_view name, std::optional<std::string> value) override;
    void apply_authorization(const platform::Value& value) override;
    void apply_operation_queue(OperationQueuePtr queue) override;
    void apply_request_serializer(RequestSerializerPtr serializer) override;
    void apply_response_serializer(ResponseSerializerPtr serializer) override;
    ResponseSerializerPtr current_response_serializer() override;

private:
    URLArg base_url_;
    Config config_;
};

using SessionConfigureCallback = std::function<void(SessionClientDSL&)>;

class SessionClient : public SharedManager<SessionManager> {
public:
    SessionClient() = delete;

    static std::shared_ptr<SessionManager> build(const URLArg& base_url,
                                                 const SessionConfigureCallback& configure = nullptr);
    static std::shared_ptr<SessionManager> build_shared(const URLArg& base_url,
                                                        const SessionConfigureCallback& configure = nullptr);
};

}  // namespace HTTPLayer
