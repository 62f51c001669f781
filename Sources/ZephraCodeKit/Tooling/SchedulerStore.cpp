#include "ZephraCodeKit/Tooling/SchedulerStore.h"

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/AtomicFile.h"

#include <cmath>
#include <system_error>

namespace zephra {

namespace {

// The document did not decode; the file is quarantined.
struct Damaged { };

const JSONValue& member(const JSONValue& object, std::string_view key)
{
    const JSONValue* value = object.find(key);
    if (!value)
        throw Damaged {};
    return *value;
}

// A JSON number that is a whole number within the 64-bit range.
std::int64_t integerMember(const JSONValue& object, std::string_view key)
{
    auto number = member(object, key).doubleValue();
    if (!number || std::trunc(*number) != *number || *number < -9.2233720368547758e18
        || *number >= 9.2233720368547758e18)
        throw Damaged {};
    return static_cast<std::int64_t>(*number);
}

double numberMember(const JSONValue& object, std::string_view key)
{
    auto number = member(object, key).doubleValue();
    if (!number)
        throw Damaged {};
    return *number;
}

std::string stringMember(const JSONValue& object, std::string_view key)
{
    auto text = member(object, key).stringValue();
    if (!text)
        throw Damaged {};
    return std::move(*text);
}

bool booleanMember(const JSONValue& object, std::string_view key)
{
    auto flag = member(object, key).boolValue();
    if (!flag)
        throw Damaged {};
    return *flag;
}

struct StoredTask {
    std::string id;
    std::string cron;
    std::string prompt;
    bool recurring;
    double createdAt;
    double nextFire;
    double expiresAt;
};

struct Document {
    std::int64_t counter = 0;
    std::vector<StoredTask> tasks;
};

Document decode(std::string_view bytes)
{
    JSONValue root;
    try {
        root = JSONValue::parse(bytes);
    } catch (const JSONError&) {
        throw Damaged {};
    }
    if (!root.asObject())
        throw Damaged {};
    // Read but not compared: a later version still loads.
    integerMember(root, "version");
    Document document { integerMember(root, "counter"), {} };
    const JSONValue::Array* tasks = member(root, "tasks").asArray();
    if (!tasks)
        throw Damaged {};
    for (const JSONValue& task : *tasks) {
        if (!task.asObject())
            throw Damaged {};
        document.tasks.push_back(StoredTask {
            .id = stringMember(task, "id"),
            .cron = stringMember(task, "cron"),
            .prompt = stringMember(task, "prompt"),
            .recurring = booleanMember(task, "recurring"),
            .createdAt = numberMember(task, "createdAt"),
            .nextFire = numberMember(task, "nextFire"),
            .expiresAt = numberMember(task, "expiresAt"),
        });
    }
    return document;
}

void quarantine(const std::filesystem::path& file)
{
    std::filesystem::path aside = file;
    aside += ".corrupt";
    std::error_code ignored;
    std::filesystem::remove_all(aside, ignored);
    std::filesystem::rename(file, aside, ignored);
}

} // namespace

SchedulerStore::SchedulerStore(std::filesystem::path file)
    : m_file(std::move(file))
{
}

SchedulerStore::Contents SchedulerStore::load() const
{
    std::string bytes;
    try {
        bytes = readFile(m_file);
    } catch (const std::system_error&) {
        return {};
    }
    Document document;
    try {
        document = decode(bytes);
    } catch (const Damaged&) {
        quarantine(m_file);
        return {};
    }
    Contents contents { document.counter, {} };
    for (auto& stored : document.tasks) {
        try {
            contents.tasks.push_back(Scheduler::Task {
                .id = std::move(stored.id),
                .cron = CronExpression(stored.cron),
                .prompt = std::move(stored.prompt),
                .recurring = stored.recurring,
                .createdAt = Date::fromUnixSeconds(stored.createdAt),
                .nextFire = Date::fromUnixSeconds(stored.nextFire),
                .expiresAt = Date::fromUnixSeconds(stored.expiresAt),
            });
        } catch (const CronExpression::Invalid&) {
            // Left out now; the next save drops it from the file.
        }
    }
    return contents;
}

void SchedulerStore::save(std::int64_t counter, const std::vector<Scheduler::Task>& tasks) const
{
    std::error_code error;
    std::filesystem::path folder = m_file.parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder)) {
        std::filesystem::create_directories(folder, error);
        if (error)
            throw std::system_error(error, "cannot create the folder " + folder.string());
    }

    JSONValue::Array stored;
    stored.reserve(tasks.size());
    for (const auto& task : tasks) {
        stored.push_back(JSONValue::object({
            { "id", task.id },
            { "cron", task.cron.source() },
            { "prompt", task.prompt },
            { "recurring", task.recurring },
            { "createdAt", task.createdAt.unixSeconds() },
            { "nextFire", task.nextFire.unixSeconds() },
            { "expiresAt", task.expiresAt.unixSeconds() },
        }));
    }
    JSONValue document = JSONValue::object({
        { "version", 1 },
        { "counter", counter },
        { "tasks", JSONValue(std::move(stored)) },
    });
    std::string bytes = document.serialized({ .sortedKeys = true, .pretty = true });
    bytes += '\n';
    // The prompts are the user's own words: readable by the user alone.
    writeFileAtomically(m_file, bytes, 0600);
}

} // namespace zephra
