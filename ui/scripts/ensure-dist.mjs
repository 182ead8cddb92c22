// Builds the page before the tests when ui/dist is missing or older than any of its
// sources, so that `npm test` never checks a stale build.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

const ui = join(import.meta.dirname, '..');
const built = join(ui, 'dist', 'index.html');
const sources = ['index.html', 'vite.config.ts', 'package-lock.json', 'src', 'public'];

function newestChange(path) {
  const stat = statSync(path);
  if (!stat.isDirectory()) return stat.mtimeMs;
  return Math.max(0, ...readdirSync(path).map((name) => newestChange(join(path, name))));
}

const stale =
  !existsSync(built) ||
  sources.some((name) => existsSync(join(ui, name)) && newestChange(join(ui, name)) > statSync(built).mtimeMs);

if (stale) {
  const run = spawnSync('npm', ['run', 'build'], { cwd: ui, stdio: 'inherit' });
  process.exit(run.status ?? 1);
}
