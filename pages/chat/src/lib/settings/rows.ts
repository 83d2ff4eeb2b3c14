// What the settings dialog shows: its tabs, one switch row per stored setting, and the About links.
import type { Settings } from "./settings.svelte";

export const TABS = ["General", "Display", "Engine", "About"] as const;
export type Tab = (typeof TABS)[number];

export interface SettingRow {
  tab: "General" | "Display";
  key: keyof Settings;
  label: string;
  help: string;
}

export const settingRows: readonly SettingRow[] = [
  {
    tab: "General",
    key: "sendOnEnter",
    label: "Send with Enter",
    help: "Press Enter to send and Shift+Enter for a new line. Turn off to swap these shortcuts.",
  },
  {
    tab: "General",
    key: "followReply",
    label: "Follow replies",
    help: "Scroll automatically as replies appear. Scroll up to stop.",
  },
  {
    tab: "Display",
    key: "openReasoning",
    label: "Expand reasoning automatically",
    help: "Show reasoning as it appears. Turn off to expand it manually.",
  },
  {
    tab: "Display",
    key: "toolDetails",
    label: "Expand tool details automatically",
    help: "Show tool details in full. Turn off to expand them manually.",
  },
  {
    tab: "Display",
    key: "userMarkdown",
    label: "Format your messages",
    help: "Show headings, lists, and other Markdown formatting in your messages.",
  },
  {
    tab: "Display",
    key: "fullCode",
    label: "Expand code blocks",
    help: "Show code blocks at full height. Turn off to scroll within long blocks.",
  },
  {
    tab: "Display",
    key: "sidebarOpen",
    label: "Keep the sidebar open",
    help: "Turn off to collapse the sidebar into a narrow bar.",
  },
];

export const rowsOf = (tab: Tab): readonly SettingRow[] => settingRows.filter((row) => row.tab === tab);

export interface AboutLink {
  label: string;
  short: string;
  href: string;
}

export const aboutLinks: readonly AboutLink[] = [
  { label: "Read the docs", short: "vemlo.quenlark.com/docs", href: "https://vemlo.quenlark.com/docs" },
  { label: "Report an issue", short: "github.com/quenlark/vemlo/issues", href: "https://github.com/quenlark/vemlo/issues" },
];

export const COPYRIGHT = "© 2026 Quenlark. All rights reserved.";
