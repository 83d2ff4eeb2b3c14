// Which maker a model comes from, read from the start of its name, and that maker's mark.

/** First match wins: "codellama" is Meta's, "qwq" Alibaba's. */
export const providerPatterns: ReadonlyArray<readonly [RegExp, string]> = [
  [/^(?:gemma|gemini)/, "google"],
  [/^(?:gpt|o1|o3|o4)/, "openai"],
  [/^qw(?:en|q)/, "alibaba"],
  [/^(?:llama|codellama)/, "meta"],
  [/^(?:mistral|mixtral|magistral|devstral|codestral)/, "mistral"],
  [/^deepseek/, "deepseek"],
  [/^kimi/, "moonshotai"],
  [/^(?:smol|hf)/, "huggingface"],
  [/^(?:nemotron|nvidia)/, "nvidia"],
  [/^glm/, "zai"],
  [/^minimax/, "minimax"],
];

/** The maker id of a model name, or "generic". */
export function providerOf(name: string): string {
  const lower = name.toLowerCase();
  return providerPatterns.find(([pattern]) => pattern.test(lower))?.[1] ?? "generic";
}

// Built into the script as markup, so showing a mark fetches nothing. Our own drawings.
const files = import.meta.glob<string>("../../../assets/providers/*.svg", {
  query: "?raw",
  import: "default",
  eager: true,
});

/** Each mark's markup, keyed by the file's base name. */
export const providerMarks: Readonly<Record<string, string>> = Object.fromEntries(
  Object.entries(files).map(([path, markup]) => [path.slice(path.lastIndexOf("/") + 1, -".svg".length), markup]),
);

/** The markup of a maker's mark; the neutral one for a maker we hold none for. */
export function markOf(provider: string): string {
  return Object.hasOwn(providerMarks, provider) ? providerMarks[provider] : providerMarks.generic;
}
