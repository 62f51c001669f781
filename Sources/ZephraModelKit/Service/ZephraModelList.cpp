/*
 * Fetches the service's model list and turns its JSON reply into a ZephraModelList. fetch makes an
 * authorized GET and hands the body straight to decode. decode requires a "models" array, keeps
 * entries in reply order, and drops entries it cannot use.
 */
#include "ZephraModelKit/Service/ZephraModelList.h"

#include "ZephraModelKit/Service/ServiceReply.h"

namespace zephra {

ZephraModelList ZephraModels::fetch(const ServiceAccess& access, HTTPCallObserver observe, std::stop_token token)
{
    return decode(authorizedGET("api/v1/agent/models", access, std::move(observe), std::move(token)));
}

ZephraModelList ZephraModels::decode(std::string_view body)
{
    namespace reply = servicereply;
    auto value = reply::parse(body);
    // Both a body that does not parse and a reply without a "models" array leave this null, and
    // both end in the same invalidResponse error.
    const JSONValue::Array* models = value ? reply::array(*value, "models") : nullptr;
    if (!models)
        throw ProviderError::invalidResponse("the model list is missing");
    ZephraModelList list;
    for (const JSONValue& entry : *models) {
        auto id = reply::string(entry, "id");
        auto label = reply::string(entry, "label");
        // An entry without id or label is skipped rather than failing the list:
        // [{"id":"a","label":"A"},{"id":"b"}] yields one model.
        if (!id || !label)
            continue;
        list.models.push_back({ std::move(*id), std::move(*label), reply::string(entry, "provider").value_or(""),
            reply::string(entry, "group").value_or(""), reply::boolean(entry, "free").value_or(false),
            reply::integer(entry, "maxOutputTokens"), reply::integer(entry, "contextTokens") });
    }
    // Read from the top-level object and not checked against the ids in `models`.
    list.defaultID = reply::string(*value, "defaultId");
    return list;
}

} // namespace zephra
