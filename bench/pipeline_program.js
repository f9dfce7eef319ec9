// Latency of the whole pipeline in the real program, under Xvfb with a
// window manager and a compositor: from the local service writing an event
// to the overlay window's page inserting its line, through WebKit and the
// shell's own event delivery. The service listens where the build's pages
// look for it (the build's MURRA_DEFAULT_API_BASE, which must be loopback).
//
//   node bench/pipeline_program.js

import { buildApiBase, buildServiceSkipReason } from '../tests/desktop/lib/build_service.js';
import { startDesktop } from '../tests/desktop/lib/desktop.js';
import { startProgram } from '../tests/desktop/lib/program.js';
import { stopAll } from '../tests/desktop/lib/processes.js';
import { RECORD_INSERTIONS, TRACK_MEMBER, runPipelineBench, startBenchService } from './lib/pipeline.js';

const unusable = await buildServiceSkipReason();
if (unusable) throw new Error(`cannot run against the local service: ${unusable}`);
const base = await buildApiBase();
const service = await startBenchService(Number(base.port || 80), base.hostname.replace(/^\[|\]$/g, ''));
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
