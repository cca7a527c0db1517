/*
 * Gives each format client's manager its serializers by running the matching Serialization switch.
 * FormatClient::operation_manager calls these on a new manager before storing it, so if one
 * throws, the next use starts afresh.
 */
#include "http_layer/format_clients.h"

#include "http_layer/serialization.h"

namespace HTTPLayer {

namespace {
// The switches answer the manager they were given; here it is already owned.
std::shared_ptr<OperationManager> unowned(OperationManager& manager) {
    // Aliasing an empty owner gives a non-null pointer that never deletes the manager and does not
    // keep it alive.
    return std::shared_ptr<OperationManager>(std::shared_ptr<OperationManager>(), &manager);
}
}  // namespace

void HTTP::configure_manager(OperationManager& manager) { Serialization::http(unowned(manager)); }

void JSON::configure_manager(OperationManager& manager) {
    Serialization::json(unowned(manager));
    // Must follow the switch, since the options belong to the serializer now installed.
    if (auto json = std::dynamic_pointer_cast<platform::http::JSONResponseSerializer>(manager.response_serializer()))
        json->set_reading_options(platform::http::JSONResponseSerializer::MutableContainers);
}

void XML::configure_manager(OperationManager& manager) { Serialization::xml(unowned(manager)); }

void PLIST::configure_manager(OperationManager& manager) { Serialization::plist(unowned(manager)); }

void Image::configure_manager(OperationManager& manager) { Serialization::image(unowned(manager)); }

}  // namespace HTTPLayer
