// Latency of the whole pipeline in the real program, under Xvfb with a
// window manager and a compositor: from the local service writing an event
// to the overlay window's page inserting its line, through WebKit and the
// shell's own event delivery. The service listens where the build's pages
// look for it (127.0.0.1:8787 by default).
//
//   node bench/pipeline_program.js

import { startDesktop } from '../tests/desktop/lib/desktop.js';
import { startProgram } from '../tests/desktop/lib/program.js';
import { stopAll } from '../tests/desktop/lib/processes.js';
import { RECORD_INSERTIONS, TRACK_MEMBER, runPipelineBench, startBenchService } from './lib/pipeline.js';

const service = await startBenchService(8787);
const desktop = await startDesktop();
try {
  const program = await startProgram(desktop);
  const control = await program.inspect('murra://app/index.html');
  await control.evaluate(TRACK_MEMBER);
  const overlay = await program.inspect('murra://app/danmaku.html');
  await overlay.evaluate(RECORD_INSERTIONS);
  await runPipelineBench(service.community, (expression) => overlay.evaluate(expression));
  control.close();
  overlay.close();
} finally {
  service.stop();
  await stopAll();
  await desktop.stop();
}
