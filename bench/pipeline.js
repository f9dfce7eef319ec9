// Latency of the page pipeline in Chromium: from the local service writing
// an event to the overlay inserting its line. The control page tracks a
// member and reads the stream; the two pages' event relay is the test
// shim's, inside the browser.
//
//   node bench/pipeline.js

import { launchBrowser } from '../tests/browser/lib/browser.js';
import { startPagesServer } from '../tests/browser/lib/pages_server.js';
import { ShellShim } from '../tests/browser/lib/shell_shim.js';
import { RECORD_INSERTIONS, TRACK_MEMBER, runPipelineBench, startBenchService } from './lib/pipeline.js';

const service = await startBenchService();
const pages = await startPagesServer({ apiBase: service.apiBase });
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
  const shell = new ShellShim();
  await shell.attach(context);
  const overlay = await context.newPage();
  await overlay.goto(`${pages.origin}/danmaku.html`);
  await shell.until(() => shell.listens('danmaku', 'danmaku-message'));
  await overlay.evaluate(RECORD_INSERTIONS);
  const control = await context.newPage();
  await control.goto(`${pages.origin}/index.html`);
  await control.evaluate(TRACK_MEMBER);
  await runPipelineBench(service.community, (expression) => overlay.evaluate(expression));
  await context.close();
} finally {
  await browser.close();
  await pages.stop();
  service.stop();
}
