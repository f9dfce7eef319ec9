// The program as a bench subject on a virtual desktop: its pages driven
// through WebKit's inspector, its process tree, and the desktop's own X
// server and compositor, whose work on its frames is part of its cost.

import { buildApiBase, buildServiceSkipReason } from '../../tests/desktop/lib/build_service.js';
import { descendants } from '../../tests/desktop/lib/processes.js';
import { startProgram } from '../../tests/desktop/lib/program.js';
import { pidsMatching, tree } from './cpu.js';
import { TRACK_MEMBER, startBenchService } from './pipeline.js';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** The processes of this run's desktop whose command line holds the text: our own children only. */
export async function desktopProcesses(commandLine) {
  const ours = new Set(await descendants(process.pid));
  return (await pidsMatching(commandLine)).filter((pid) => ours.has(pid));
}

/** The X server and the compositor, as groups for cpuShare. */
export const desktopProcessGroups = () => ({
  xvfb: () => desktopProcesses('Xvfb -displayfd'),
  picom: () => desktopProcesses('picom --backend'),
});

/** The program (MURRA_PROGRAM, or this checkout's build), driven through WebKit's inspector. */
export async function startTheProgram(desktop) {
  const program = await startProgram(desktop);
  let control = await program.inspect('murra://app/index.html');
  const startupMs = (await control.evaluate(
    'performance.timeOrigin + performance.getEntriesByType("navigation")[0].loadEventEnd',
  )) - program.started;
  let overlay = null;
  return {
    name: 'program',
    startupMs,
    // What the program printed last, for a run that fails.
    output: () => [...program.stdout, ...program.stderr].slice(-30),
    pids: () => tree(program.pid),
    control: (expression) => control.evaluate(expression),
    async openOverlay() {
      await control.evaluate(TRACK_MEMBER);
      overlay = await program.inspect('murra://app/danmaku.html');
    },
    overlay: (expression) => overlay.evaluate(expression),
    // An inspector session makes the UI and web processes work on their own
    // (a quarter of a percent of a core, idle); users run without one.
    async unobserved(work) {
      control.close();
      overlay?.close();
      try {
        await sleep(3000); // the sessions' end is not part of the figure
        return await work();
      } finally {
        control = await program.inspect('murra://app/index.html');
        if (overlay) overlay = await program.inspect('murra://app/danmaku.html');
      }
    },
    async stop() {
      control.close();
      overlay?.close();
      await program.stop();
    },
  };
}

/**
 * The local service, in this process, where the build's pages look for it
 * (which must be loopback): { community, apiBase, stop }.
 */
export async function startBuildBenchService() {
  const unusable = await buildServiceSkipReason();
  if (unusable) throw new Error(`cannot run against the local service: ${unusable}`);
  const base = await buildApiBase();
  return startBenchService(Number(base.port || 80), base.hostname.replace(/^\[|\]$/g, ''));
}
