// The names of the events the core sends to the interface, written once: every emitter and the
// event table (runtime/event_table.cpp) that checks their payloads use these constants.
#pragma once

#include <string_view>

namespace kendrivel::models {

// The interface receives the text, not the constant's name: changing a constant's name touches C++
// only, while changing its text also breaks whoever listens for the old one. The variables are
// inline, so every source file that includes this header shares one object.
inline constexpr std::string_view kMigrationStartEvent = "migration-start";
inline constexpr std::string_view kMigrationProgressEvent = "migration-progress";
inline constexpr std::string_view kMigrationCompleteEvent = "migration-complete";
inline constexpr std::string_view kMigrationErrorEvent = "migration-error";
inline constexpr std::string_view kCompactionResultEvent = "compaction-result";
// Not the same event as source-removed below: event_payloads.h has SourceRemovalResult with
// `sourceId`, a deletion count and the reclaim figures, but SourceRemoved with a lone `id`.
inline constexpr std::string_view kSourceRemovalResultEvent = "source-removal-result";
inline constexpr std::string_view kSourceRemovedEvent = "source-removed";
inline constexpr std::string_view kSourceAddedEvent = "source-added";
inline constexpr std::string_view kSourceReauthenticatedEvent = "source-reauthenticated";
inline constexpr std::string_view kSourceCountsChangedEvent = "source-counts-changed";
inline constexpr std::string_view kIndexingProgressEvent = "indexing-progress";
inline constexpr std::string_view kIndexingCompleteEvent = "indexing-complete";
// FileChangesPayload lists the single changes with their paths, whereas LocalFilesChanged and
// CloudFilesChanged name just the source or account.
inline constexpr std::string_view kFileChangesEvent = "file-changes";
inline constexpr std::string_view kLocalFilesChangedEvent = "local-files-changed";
inline constexpr std::string_view kCloudFilesChangedEvent = "cloud-files-changed";
// The five stages of a cloud sync are separate events, so a listener has to subscribe to each
// stage it wants.
inline constexpr std::string_view kCloudSyncStartedEvent = "cloud-sync-started";
inline constexpr std::string_view kCloudSyncProgressEvent = "cloud-sync-progress";
inline constexpr std::string_view kCloudSyncCompletedEvent = "cloud-sync-completed";
inline constexpr std::string_view kCloudSyncErrorEvent = "cloud-sync-error";
// Spelt with a double l, like the "cancelled" operation status; the match is by exact text.
inline constexpr std::string_view kCloudSyncCancelledEvent = "cloud-sync-cancelled";
inline constexpr std::string_view kColorLabelsChangedEvent = "color-labels-changed";
inline constexpr std::string_view kFileOperationProgressEvent = "file-operation-progress";
// The payload records for results, error and completion each hold a search_id, which ties them to
// one search.
inline constexpr std::string_view kCloudSearchResultsEvent = "cloud-search-results";
inline constexpr std::string_view kCloudSearchErrorEvent = "cloud-search-error";
inline constexpr std::string_view kCloudSearchCompleteEvent = "cloud-search-complete";
// SettingChanged holds a key and a boolean. A value of another shape, such as the column and
// direction of DefaultSort, does not fit in it and needs an event and record of its own.
inline constexpr std::string_view kSettingChangedEvent = "setting-changed";
inline constexpr std::string_view kIndexHiddenFilesChangedEvent = "index-hidden-files-changed";
inline constexpr std::string_view kPreviewPaneVisibleChangedEvent = "preview-pane-visible-changed";
inline constexpr std::string_view kSyncIntervalChangedEvent = "sync-interval-changed";
inline constexpr std::string_view kRowDensityChangedEvent = "row-density-changed";
inline constexpr std::string_view kFontSizeChangedEvent = "font-size-changed";
inline constexpr std::string_view kDefaultSourceViewChangedEvent = "default-source-view-changed";
inline constexpr std::string_view kDefaultSortChangedEvent = "default-sort-changed";
inline constexpr std::string_view kDefaultStartupChangedEvent = "default-startup-changed";
inline constexpr std::string_view kGlobalHotkeyChangedEvent = "global-hotkey-changed";
inline constexpr std::string_view kKeybindingsChangedEvent = "keybindings-changed";
inline constexpr std::string_view kThemeSettingsChangedEvent = "theme-settings-changed";
inline constexpr std::string_view kSystemColorSchemeChangedEvent = "system-color-scheme-changed";
inline constexpr std::string_view kUpdateInstallProgressEvent = "update-install-progress";
// From here to the end the names read as commands rather than reports of a change, and
// event_payloads.h declares no record named after them.
inline constexpr std::string_view kTriggerSyncEvent = "trigger-sync";
inline constexpr std::string_view kOpenPreferencesEvent = "open-preferences";
inline constexpr std::string_view kOpenAboutEvent = "open-about";
inline constexpr std::string_view kOpenHelpEvent = "open-help";
inline constexpr std::string_view kOpenWalkthroughEvent = "open-walkthrough";
inline constexpr std::string_view kOpenWelcomeEvent = "open-welcome";
inline constexpr std::string_view kOpenWhatsNewEvent = "open-whats-new";
inline constexpr std::string_view kTogglePreviewPaneEvent = "toggle-preview-pane";
inline constexpr std::string_view kEditCutEvent = "edit-cut";
inline constexpr std::string_view kEditCopyEvent = "edit-copy";
inline constexpr std::string_view kEditPasteEvent = "edit-paste";
inline constexpr std::string_view kEditSelectAllEvent = "edit-select-all";

}  // namespace kendrivel::models
