#pragma once

#include "ZephraAppKit/App/SidebarGroups.h"
#include "ZephraAppKit/App/SidebarSection.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace zephra {

// One user section as the sidebar shows it.
struct SectionGroup {
    struct Row {
        SessionSummary summary;
        std::filesystem::path project;
        bool operator==(const Row&) const = default;
    };

    SidebarSection section; // as stored, with every entry
    std::vector<Row> entries; // newest first
    std::vector<Row> visible;
    bool isCollapsed = false;

    bool operator==(const SectionGroup&) const = default;
};

// Builds the section blocks. Pure, like SidebarGroups.
namespace SidebarSections {

std::vector<SectionGroup> build(const std::vector<SidebarSection>& sections, const SessionsByPath& sessions,
    std::string_view query, const std::set<std::string>& collapsed, const std::set<std::string>& archived,
    const FoldedTexts* folded = nullptr);

} // namespace SidebarSections

} // namespace zephra
