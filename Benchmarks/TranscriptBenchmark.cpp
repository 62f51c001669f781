// The transcript model at streaming speed and on a long history, in one run:
//   - 10,000 streaming deltas appended to the last answer of a transcript of
//     100 rows and of 10,000 rows (regrouping and the answer's Markdown
//     blocks per delta): cost per delta and the ratio (goal < 2);
//   - the items of the long session (33,509 messages) rebuilt from history
//     (goal < 1 s);
//   - LineDiff beside `diff --minimal` on a 5,000-line file with 200
//     scattered edits (goal ≤ 1.5×), and on a 1,500-line file with 60 edits,
//     which lies under the 4,000,000-cell limit.
// Usage: TranscriptBenchmark (from any folder; scratch files go to the
// current folder).
#include "LongSession.h"

#include "ZephraModelKit/Support/Text.h"
#include "ZephraCodeKit/Processes/ProcessRunner.h"
#include "ZephraCodeKit/Processes/SpawnSupport.h"
#include "ZephraTranscriptCore/LineDiff.h"
#include "ZephraTranscriptCore/MarkdownBlocks.h"
#include "ZephraTranscriptCore/TranscriptBuilder.h"
#include "ZephraTranscriptCore/TranscriptGrouping.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

using namespace zephra;

namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// A session's rows: prompts, thinking, tool calls in steps, file edits and answers.
std::vector<TranscriptItem> transcript(std::size_t rows)
{
    // Each pass adds exactly one item, so the loop stops with exactly rows items, for example 100
    // rows for i from 0 to 99.
    std::vector<TranscriptItem> items;
    const Date start = Date::now();
    for (std::size_t i = 0; items.size() < rows; ++i) {
        switch (i % 6) {
        case 0:
            items.push_back({ TranscriptItem::User { UUID::random(), "Please fix step " + std::to_string(i) } });
            break;
        case 1:
            items.push_back({ ThinkingItem { UUID::random(), "**Looking**\n\nreading", start, start.adding(2) } });
            break;
        case 2:
        // For i % 6 == 2, i is even, so the tool is "Read"; for i % 6 == 3, i is odd, so it is
        // "Grep".
        case 3: {
            ToolCallItem call { "toolu_" + std::to_string(i), i % 2 ? "Grep" : "Read", "src/file.cpp",
                ToolCallItem::Status::succeeded, std::string(400, 'x') };
            items.push_back({ std::move(call) });
            break;
        }
        case 4: {
            ToolCallItem edit { "toolu_" + std::to_string(i), "Edit", "src/file.cpp", ToolCallItem::Status::succeeded };
            // The old and new strings differ only in the middle line, so each edit row carries a
            // small one-line change.
            edit.change = FileChange::from("Edit",
                JSONValue::object({ { "file_path", "src/file.cpp" }, { "old_string", "a\nb\nc" }, { "new_string", "a\nB\nc" } }));
            items.push_back({ std::move(edit) });
            break;
        }
        default:
            items.push_back({ TranscriptItem::Assistant { UUID::random(), "Done with step " + std::to_string(i), false } });
            break;
        }
    }
    return items;
}

// Ten fragments cycled in order; they open and close a code fence and add a list item and a table
// row, so the Markdown blocks change kind while streaming.
const char* deltaTexts[] = { "The build ", "fails because ", "the header ", "is missing.\n\n", "```cpp\n",
    "#include <vector>\n", "```\n", "- first point\n", "| a | b |\n", "Then **bold** text " };

// Seconds per delta of `deltas` deltas streamed into a new answer at the end.
double streamDeltas(std::size_t rows, std::size_t deltas)
{
    IncrementalTranscriptGrouping grouping;
    // The transcript and the empty answer are loaded before the clock starts, so only the
    // per-delta work is timed.
    grouping.update(transcript(rows));
    TranscriptItem::Assistant answer { UUID::random(), "", true };
    grouping.append({ answer });
    IncrementalMarkdownBlocks markdown;
    const SteadyClock::time_point start = SteadyClock::now();
    for (std::size_t i = 0; i < deltas; ++i) {
        const char* delta = deltaTexts[i % std::size(deltaTexts)];
        // The whole answer text grows and is passed to replaceLast, while the Markdown model gets
        // only the new fragment.
        answer.text += delta;
        grouping.replaceLast({ answer });
        markdown.append(delta);
    }
    const double perDelta = secondsSince(start) / static_cast<double>(deltas);
    // The results are read after timing, so the loop's work counts as used; an empty result aborts
    // the run instead of printing a figure.
    if (grouping.entries().empty() || markdown.blocks().empty())
        std::abort();
    return perDelta;
}

// The same through update(_:) with the whole list, which compares and copies it.
double streamDeltasByWholeList(std::size_t rows, std::size_t deltas)
{
    IncrementalTranscriptGrouping grouping;
    // Each delta rebuilds the last item and passes the full list, so the cost includes comparing
    // and copying every row; main runs 500 deltas here instead of 10,000.
    std::vector<TranscriptItem> items = transcript(rows);
    TranscriptItem::Assistant answer { UUID::random(), "", true };
    items.push_back({ answer });
    grouping.update(items);
    const SteadyClock::time_point start = SteadyClock::now();
    for (std::size_t i = 0; i < deltas; ++i) {
        answer.text += deltaTexts[i % std::size(deltaTexts)];
        items.back() = { answer };
        grouping.update(items);
    }
    return secondsSince(start) / static_cast<double>(deltas);
}

std::string numberedFile(std::size_t lines, std::mt19937& random)
{
    std::string text;
    for (std::size_t i = 0; i < lines; ++i)
        text += "    statement_" + std::to_string(i) + "(value" + std::to_string(random() % 1000) + ");\n";
    return text;
}

std::string scattered(const std::string& text, std::size_t edits, std::mt19937& random)
{
    std::vector<std::string> lines;
    for (std::string_view line : text::lineFeedTerminatedLines(text))
        lines.emplace_back(line);
    for (std::size_t e = 0; e < edits; ++e) {
        // Positions are drawn from the current list, so later edits land among earlier ones.
        std::size_t at = random() % lines.size();
        // Edits cycle through replace, insert and delete; 200 edits make 67 replaces, 67 inserts
        // and 66 deletes, so the new file ends one line longer.
        switch (e % 3) {
        case 0:
            lines[at] = "    changed_" + std::to_string(e) + "();";
            break;
        case 1:
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), "    inserted_" + std::to_string(e) + "();");
            break;
        default:
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        }
    }
    std::string result;
    for (const std::string& line : lines)
        result += line + "\n";
    return result;
}

double runSeconds(const std::string& executable, const std::vector<std::string>& arguments, int runs)
{
    ProcessRunner::Options options;
    options.executable = executable;
    options.arguments = arguments;
    options.directory = std::filesystem::current_path();
    options.environment = SpawnSupport::currentEnvironment();
    const SteadyClock::time_point start = SteadyClock::now();
    for (int i = 0; i < runs; ++i)
        ProcessRunner::run(options);
    return secondsSince(start) / runs;
}

void compareWithDiff(std::size_t lineCount, std::size_t edits)
{
    // Seeding with the line count makes each size produce the same pair of files on every run.
    std::mt19937 random(static_cast<unsigned>(lineCount));
    const std::string oldText = numberedFile(lineCount, random);
    const std::string newText = scattered(oldText, edits, random);
    // The ofstream temporaries are destroyed at the end of each statement, which flushes and
    // closes both files before diff reads them.
    std::ofstream("transcript-bench-old.txt") << oldText;
    std::ofstream("transcript-bench-new.txt") << newText;

    const int runs = 20;
    std::vector<DiffLine> diff;
    const SteadyClock::time_point start = SteadyClock::now();
    for (int i = 0; i < runs; ++i)
        diff = LineDiff::make(oldText, newText);
    const double ours = secondsSince(start) / runs;
    const double gnu = runSeconds("/usr/bin/diff", { "--minimal", "transcript-bench-old.txt", "transcript-bench-new.txt" }, runs);
    const double spawn = runSeconds("/bin/true", {}, runs);
    const LineDiff::Counts counts = LineDiff::counts(diff);
    std::printf("LineDiff, %zu lines, %zu edits (+%lld -%lld)%s\n", lineCount, edits, static_cast<long long>(counts.added),
        static_cast<long long>(counts.removed),
        static_cast<std::int64_t>(lineCount) * static_cast<std::int64_t>(lineCount) > LineDiff::maximumCells
            ? " [above the cell limit: listed whole]"
            : "");
    std::printf("  %-54s %10.3f ms\n", "LineDiff.make", ours * 1e3);
    std::printf("  %-54s %10.3f ms\n", "diff --minimal (process)", gnu * 1e3);
    // Subtracting the time of a /bin/true spawn leaves roughly diff's own work, so the ratio
    // compares the two algorithms rather than process start-up.
    std::printf("  %-54s %10.3f ms\n", "diff --minimal less a /bin/true spawn", (gnu - spawn) * 1e3);
    std::printf("  %-54s %10.2f x   (goal <= 1.5)\n", "ratio LineDiff / diff (spawn removed)", ours / (gnu - spawn));
    std::filesystem::remove("transcript-bench-old.txt");
    std::filesystem::remove("transcript-bench-new.txt");
}

} // namespace

int main()
{
    const std::size_t deltas = 10000;
    // A first pass settles the allocator (glibc moves its mmap threshold
    // once the answer's copies pass 128 KB); the two sizes run twice,
    // interleaved, and each keeps its better pass.
    streamDeltas(100, deltas);
    double small = streamDeltas(100, deltas);
    double large = streamDeltas(10000, deltas);
    small = std::min(small, streamDeltas(100, deltas));
    large = std::min(large, streamDeltas(10000, deltas));
    std::printf("Streaming %zu deltas into the last answer (grouping + Markdown blocks)\n", deltas);
    std::printf("  %-54s %10.2f us\n", "per delta, 100 rows", small * 1e6);
    std::printf("  %-54s %10.2f us\n", "per delta, 10,000 rows", large * 1e6);
    std::printf("  %-54s %10.2f x   (goal < 2)\n", "ratio", large / small);
    const double wholeSmall = streamDeltasByWholeList(100, 500);
    const double wholeLarge = streamDeltasByWholeList(10000, 500);
    std::printf("  %-54s %10.2f us\n", "per delta through update(list), 100 rows", wholeSmall * 1e6);
    std::printf("  %-54s %10.2f us\n", "per delta through update(list), 10,000 rows", wholeLarge * 1e6);

    std::vector<Message> messages;
    messages.reserve(benchmarks::longSessionMessages);
    for (std::size_t i = 0; i < benchmarks::longSessionMessages; ++i)
        messages.push_back(benchmarks::longSessionMessage(i));
    SteadyClock::time_point start = SteadyClock::now();
    // The messages are moved in, so the builder may take their contents; the second build below
    // passes a kept vector, and the gap between the two times is the cost of copying.
    std::vector<TranscriptItem> items = TranscriptBuilder::items(std::move(messages));
    const double rebuild = secondsSince(start);
    std::printf("Transcript from history\n");
    std::printf("  %-54s %10.3f s   (goal < 1 s, %zu items)\n", "33,509 messages, given away", rebuild, items.size());
    std::vector<Message> again;
    again.reserve(benchmarks::longSessionMessages);
    for (std::size_t i = 0; i < benchmarks::longSessionMessages; ++i)
        again.push_back(benchmarks::longSessionMessage(i));
    start = SteadyClock::now();
    std::vector<TranscriptItem> copied = TranscriptBuilder::items(again);
    std::printf("  %-54s %10.3f s   (tool results copied)\n", "33,509 messages, kept by the caller", secondsSince(start));

    // The first size exceeds the cell limit and the second stays under it, so both paths in
    // LineDiff are measured.
    compareWithDiff(5000, 200);
    compareWithDiff(1500, 60);
    return 0;
}
