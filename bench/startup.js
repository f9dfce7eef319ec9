// Time from starting the program to its control page having loaded, under
// Xvfb with a window manager and a compositor. The page's own navigation
// timing marks the end, so polling adds nothing to the figure.
//
//   node bench/startup.js [runs]

import { startDesktop } from '../tests/desktop/lib/desktop.js';
import { makeHome, startProgram } from '../tests/desktop/lib/program.js';
import { stopAll } from '../tests/desktop/lib/processes.js';

const runs = Number(process.argv[2] ?? 10);
const desktop = await startDesktop();
const cold = [];
const warm = [];
try {
  const home = await makeHome();
  for (let i = 0; i < runs; i++) {
    // The first start on a home creates the storage folders; later ones reuse them.
    const program = await startProgram(desktop, { home });
    const page = await program.inspect('index.html');
    const loaded = await page.evaluate(
      'performance.timeOrigin + performance.getEntriesByType("navigation")[0].loadEventEnd',
    );
    (i === 0 ? cold : warm).push(loaded - program.started);
    page.close();
    await program.stop();
  }
  await home.remove();
} finally {
  await stopAll();
  await desktop.stop();
}

const sorted = [...warm].sort((a, b) => a - b);
const median = sorted[Math.floor(sorted.length / 2)];
console.log(`start to control page loaded: first start ${cold[0].toFixed(0)} ms; ` +
  `then median ${median.toFixed(0)} ms, min ${sorted[0].toFixed(0)} ms, max ${sorted.at(-1).toFixed(0)} ms over ${warm.length} runs`);
