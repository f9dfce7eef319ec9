// The browser source as the control page handles it: the settings' checks,
// the port as typed, and what the shell's state says in words. No DOM here.

/** The port a new record's source listens on, the same on every machine. */
export const BROWSER_SOURCE_PORT = 27270;
const LOWEST_PORT = 1024;
const HIGHEST_PORT = 65535;

/** A port the source may listen on: below 1024 only root may, on Linux. */
export function isSourcePort(value) {
  return Number.isInteger(value) && value >= LOWEST_PORT && value <= HIGHEST_PORT;
}

/** The capability in the source's URL, as the shell makes it: 32 lowercase hex digits. */
export function isSourceToken(value) {
  return typeof value === 'string' && /^[0-9a-f]{32}$/.test(value);
}

/** The port typed in its field, or null when it is not one. */
export function readPort(text) {
  const digits = String(text).trim();
  if (!/^\d{1,5}$/.test(digits)) return null;
  const port = Number(digits);
  return isSourcePort(port) ? port : null;
}

export const PORT_HINT = `${LOWEST_PORT} 到 ${HIGHEST_PORT} 之间的整数`;

/** Why the source is not listening, in words, or '' when nothing is wrong. */
export function sourceProblem(state) {
  const error = state?.error;
  if (!error) return '';
  if (error.reason === 'port-taken') return `端口 ${state.port} 已被其他程序占用，请换一个端口，或关闭占用它的程序`;
  return `浏览器源无法启动：${error.message ?? ''}`;
}

/** How many sources are connected, in words. */
export function sourcesText(count) {
  return Number.isInteger(count) && count > 0 ? `已连接 ${count} 个浏览器源` : '还没有浏览器源连接';
}
