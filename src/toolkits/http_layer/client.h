// Client: builds a configured operation-based request manager for a base URL. The
// configuration callback speaks the builder language of ClientDSL:
//
//     auto client = HTTPLayer::Client::build(url, [](HTTPLayer::ClientDSL& c) {
//         c.header("Accept", "application/json");
//         c.response_serializer("json");
//     });
//     client->get("applecare", Value::dictionary({{"api_key", key}}), [](HTTPLayer::HTTPResult r) { ... });
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_layer/managers.h"
#include "http_layer/to_url.h"
#include "platform/http/operation.h"
#include "platform/http/request_serializer.h"
#include "platform/http/response_serializer.h"

namespace HTTPLayer {

using platform::http::OperationQueuePtr;
using platform::http::RequestSerializerKind;
using platform::http::ResponseSerializerKind;
using platform::http::ResponseSerializerPtr;

// A serializer named by keyword (text), by kind, or given ready-made.
template <typename Kind, typename Ptr>
class SerializerChoice {
public:
    SerializerChoice(const char* keyword) : keyword_(keyword) {}
    SerializerChoice(std::string keyword) : keyword_(std::move(keyword)) {}
    SerializerChoice(std::string_view keyword) : keyword_(std::string(keyword)) {}
    SerializerChoice(const Kind& kind) : kind_(&kind) {}
    template <typename T, typename = std::enable_if_t<std::is_convertible_v<std::shared_ptr<T>, Ptr>>>
    SerializerChoice(std::shared_ptr<T> serializer) : serializer_(std::move(serializer)) {}

    const std::optional<std::string>& keyword() const { return keyword_; }
    const Kind* kind() const { return kind_; }
    const Ptr& serializer() const { return serializer_; }

private:
    std::optional<std::string> keyword_;
    const Kind* kind_ = nullptr;
    Ptr serializer_;
};

using RequestSerializerChoice = SerializerChoice<RequestSerializerKind, RequestSerializerPtr>;
using ResponseSerializerChoice = SerializerChoice<ResponseSerializerKind, ResponseSerializerPtr>;

class ClientDSL {
public:
    // Keyword tables, in order.
    static const std::vector<std::pair<std::string, const RequestSerializerKind*>> OPERATION_TO_REQUEST_SERIALIZER;
    static const std::vector<std::pair<std::string, const ResponseSerializerKind*>> OPERATION_TO_RESPONSE_SERIALIZER;

    // Refers to `manager` without owning it; every operation throws InvalidReferenceError once
    // the manager is gone.
    explicit ClientDSL(std::weak_ptr<OperationManager> manager) : manager_(std::move(manager)) {}
    virtual ~ClientDSL() = default;

    // Sets a request header field on the current request serializer; nullopt removes it.
    std::optional<std::string> header(std::string_view name, std::optional<std::string> value);
    // nil, {username, password} or {token}; throws "Not a valid authorization hash: ..." for
    // anything else (the empty dictionary given by default included).
    platform::Value authorization(platform::Value value = platform::Value::dictionary());
    OperationQueuePtr operation_queue(OperationQueuePtr queue);
    // A keyword ("json", "plist"), a kind or a serializer; answers the serializer now set.
    // An unknown keyword throws std::invalid_argument and changes nothing.
    RequestSerializerPtr request_serializer(const RequestSerializerChoice& choice);
    // A keyword ("json", "xml", "plist", "image", "http", "form"), a kind or a serializer.
    // A JSON serializer chosen by keyword or kind reads into mutable containers; a
    // ready-made one keeps its options. Answers the response serializer now set.
    ResponseSerializerPtr response_serializer(const ResponseSerializerChoice& choice);

protected:
    ClientDSL() = default;
    // Where the operations land: a live manager here, a settings record in SessionClientDSL.
    virtual void apply_header(std::string_view name, std::optional<std::string> value);
    virtual void apply_authorization(const platform::Value& value);
    virtual void apply_operation_queue(OperationQueuePtr queue);
    virtual void apply_request_serializer(RequestSerializerPtr serializer);
    virtual void apply_response_serializer(ResponseSerializerPtr serializer);
    virtual ResponseSerializerPtr current_response_serializer();

private:
    std::shared_ptr<OperationManager> target() const;
    std::weak_ptr<OperationManager> manager_;
};

using ConfigureCallback = std::function<void(ClientDSL&)>;

// The manager a builder keeps for the rest of the program (see build_shared). Thread-safe.
template <typename Manager>
class SharedManager {
public:
    static std::shared_ptr<Manager> shared() {
        std::lock_guard lock(mutex());
        return storage();
    }
    static void set_shared(std::shared_ptr<Manager> manager) {
        std::lock_guard lock(mutex());
        storage() = std::move(manager);
    }

private:
    static std::mutex& mutex() {
        static auto* m = new std::mutex;
        return *m;
    }
    static std::shared_ptr<Manager>& storage() {
        static auto* s = new std::shared_ptr<Manager>;
        return *s;
    }
};

class Client : public SharedManager<OperationManager> {
public:
    Client() = delete;

    // A manager for the base URL (a text that is not a well-formed URL gives one without base
    // URL), configured by `configure` when one is given; its operations take effect at once,
    // in order. A manager left without operation queue gets the main operation queue.
    static std::shared_ptr<OperationManager> build(const URLArg& base_url, const ConfigureCallback& configure = nullptr);
    // As build, and kept in `shared` for the rest of the program.
    static std::shared_ptr<OperationManager> build_shared(const URLArg& base_url,
                                                          const ConfigureCallback& configure = nullptr);
};

}  // namespace HTTPLayer
