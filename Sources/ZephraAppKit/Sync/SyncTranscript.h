#pragma once

#include "ZephraSync/SyncEventPayload.h"
#include "ZephraTranscriptCore/TranscriptItem.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

// A session's transcript rows as bounded sync items, packed into payloads
// whose items stay under the item budget.
namespace SyncTranscript {

constexpr std::size_t textLimit = 16000;
constexpr std::size_t summaryLimit = 400;
constexpr std::size_t outputLimit = 4000;
constexpr std::size_t diffLineCount = 160;
constexpr std::size_t diffLineLength = 300;
constexpr std::int64_t itemBudget = 38000;
constexpr std::int64_t unencodableSize = 40000;

std::vector<SyncItem> items(const std::vector<TranscriptItem>& rows, Date now = Date::now());
// One row; a row's item depends only on the row.
SyncItem item(const TranscriptItem& row, Date now = Date::now());
SyncChange change(const FileChange& change);
// At most `bytes` bytes of UTF-8, whole characters, ending in "…" when cut.
std::string cut(const std::string& text, std::int64_t bytes);
// The item's JSON size alone.
std::int64_t measured(const SyncItem& item);
SyncItem fitted(SyncItem item, std::int64_t size);
// The live state bounded to `stateBudget` bytes of JSON, so that a payload
// always fits a sealed record: texts are cut, then to-dos and questions are
// dropped from the end; the pending approval is always kept.
constexpr std::int64_t stateBudget = 8000;
SyncSessionState fittedState(SyncSessionState state, std::int64_t budget = stateBudget);

std::vector<SyncEventPayload> chunks(const std::vector<SyncItem>& items, bool snapshot,
    const std::optional<SyncSessionState>& state);

} // namespace SyncTranscript

} // namespace zephra
