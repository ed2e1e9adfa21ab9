// Runs the interface's unit tests with Vitest and ends with one "N passed, N failed" line.
import { startVitest } from 'vitest/node';

const vitest = await startVitest('test', [], { run: true, watch: false, reporters: ['default'] });
const tests = [];
const collect = (tasks) => {
  for (const task of tasks) {
    if (task.type === 'test') tests.push(task);
    if (task.tasks) collect(task.tasks);
  }
};
collect(vitest?.state.getFiles() ?? []);
const failedFiles = (vitest?.state.getFiles() ?? []).filter((file) => file.result?.state === 'fail' && file.tasks.length === 0).length;
const passed = tests.filter((t) => t.result?.state === 'pass').length;
const unhandled = vitest?.state.getUnhandledErrors().length ?? 0;
const failed = tests.filter((t) => t.result?.state === 'fail').length + failedFiles + unhandled;
const skipped = tests.filter((t) => t.mode === 'skip' || t.mode === 'todo').length;
await vitest?.close();
console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed > 0 || tests.length === 0 ? 1 : 0);
