// What the build fixes for the pages. The build stores its own copy of this
// file, made from the CMake setting MURRA_DEFAULT_API_BASE; this one holds
// the same default, for tests that load the pages straight from the tree.

/** Base URL of the danmaku service: bot login always goes here. */
export const DEFAULT_API_BASE = 'http://127.0.0.1:8787/miniprogram-api';
