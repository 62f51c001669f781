#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/Dates.h"
#include "ZephraModelKit/Support/URL.h"

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The values the studio client exchanges with the service's studio endpoints
// and hands to the studio store and views.
namespace zephra {

enum class StudioTool { image, video, audio };
inline constexpr std::array<StudioTool, 3> allStudioTools { StudioTool::image, StudioTool::video, StudioTool::audio };
std::string_view toText(StudioTool tool);
// Exact raw values only: "Image" or " image" are not tools.
std::optional<StudioTool> studioToolFromText(std::string_view text);

enum class StudioStatus { pending, ready, failed };
std::string_view toText(StudioStatus status);
std::optional<StudioStatus> studioStatusFromText(std::string_view text);

struct StudioChoice {
    std::string id;
    std::string label;

    JSONValue toJSON() const;
    // Both members must be strings; throws JSONError otherwise.
    static StudioChoice fromJSON(const JSONValue& value);
    bool operator==(const StudioChoice&) const = default;
};

struct StudioModel {
    std::string id;
    std::string label;
    std::string caption;
    JSONObject options; // carried unchanged
    bool operator==(const StudioModel&) const = default;
};

struct StudioToolInfo {
    StudioTool id = StudioTool::image;
    std::string label;
    bool enabled = false;
    std::vector<StudioModel> models;
    JSONObject defaults;
    std::int64_t promptMin = 1;
    std::int64_t promptMax = 1;
    bool operator==(const StudioToolInfo&) const = default;
};

struct StudioMedia {
    StudioTool kind = StudioTool::image;
    std::optional<URL> url; // time-limited
    std::optional<URL> thumbURL;
    std::optional<std::string> aspect;
    std::optional<double> seconds;
    bool operator==(const StudioMedia&) const = default;
};

struct StudioItem {
    std::string id;
    StudioTool tool = StudioTool::image;
    StudioStatus status = StudioStatus::pending;
    std::string prompt;
    std::string model;
    JSONObject options;
    double credits = 0; // kept fractional
    Date createdAt;
    std::vector<StudioMedia> media;
    bool operator==(const StudioItem&) const = default;
};

struct StudioDraft {
    StudioTool tool = StudioTool::image;
    std::string model;
    std::string prompt;
    JSONObject options;
    std::vector<std::string> references; // raw image bytes, in the user's order
    bool operator==(const StudioDraft&) const = default;
};

struct StudioQuote {
    std::int64_t credits = 0;
    std::int64_t available = 0;
    bool ok = false;
    bool operator==(const StudioQuote&) const = default;
};

struct StudioPage {
    std::vector<StudioItem> items;
    std::optional<std::string> nextCursor;
    bool operator==(const StudioPage&) const = default;
};

// The service refused a creation because the price is no longer the one the
// user accepted.
class StudioPriceChanged : public std::exception {
public:
    StudioPriceChanged(std::int64_t credits, std::string message)
        : credits(credits)
        , message(std::move(message))
    {
    }
    const char* what() const noexcept override { return "the studio price changed"; }
    bool operator==(const StudioPriceChanged& other) const
    {
        return credits == other.credits && message == other.message;
    }

    std::int64_t credits;
    std::string message;
};

// A media download refused: `expired` for 403 and 404, else the status.
class StudioDownloadError : public std::exception {
public:
    static StudioDownloadError expired() { return StudioDownloadError(true, 0); }
    static StudioDownloadError status(int code) { return StudioDownloadError(false, code); }
    bool isExpired() const { return m_expired; }
    int statusCode() const { return m_status; }
    const char* what() const noexcept override;
    bool operator==(const StudioDownloadError& other) const
    {
        return m_expired == other.m_expired && (m_expired || m_status == other.m_status);
    }

private:
    StudioDownloadError(bool expired, int status)
        : m_expired(expired)
        , m_status(status)
    {
    }
    bool m_expired;
    int m_status;
    mutable std::string m_description;
};

} // namespace zephra
