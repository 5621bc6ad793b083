// ML-KEM-768 by an implementation independent of ours (the npm package `mlkem`), for the tests.
//   node mlkem_node_check.mjs NPM_DIR keygen COUNT   prints COUNT lines "ek dk"
//   node mlkem_node_check.mjs NPM_DIR encap          reads lines "ek", prints "c K"
//   node mlkem_node_check.mjs NPM_DIR decap          reads lines "c dk", prints "K"
// NPM_DIR is the folder scripts/setup.sh installed the package into; all values are hex.
import { createRequire } from "node:module";
import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";

const [npmDir, command, count] = process.argv.slice(2);
const packageDir = resolve(npmDir ?? "", "node_modules", "mlkem");
if (!existsSync(packageDir)) {
  console.error(`the npm package mlkem is missing under ${npmDir}: run scripts/setup.sh`);
  process.exit(2);
}
// The package's exact folder, so that no other copy on node's search path answers instead.
const { MlKem768 } = createRequire(import.meta.url)(packageDir);
const kem = new MlKem768();

const hex = (bytes) => Buffer.from(bytes).toString("hex");
const bytes = (text) => new Uint8Array(Buffer.from(text, "hex"));
const lines = () =>
  readFileSync(0, "utf8")
    .split("\n")
    .filter((line) => line.trim() !== "")
    .map((line) => line.trim().split(/\s+/).map(bytes));

const out = [];
if (command === "keygen") {
  for (let i = 0; i < Number(count); ++i) out.push((await kem.generateKeyPair()).map(hex).join(" "));
} else if (command === "encap") {
  for (const [ek] of lines()) out.push((await kem.encap(ek)).map(hex).join(" "));
} else if (command === "decap") {
  for (const [c, dk] of lines()) out.push(hex(await kem.decap(c, dk)));
} else {
  console.error(`unknown command ${command}: keygen COUNT, encap or decap`);
  process.exit(2);
}
process.stdout.write(out.map((line) => line + "\n").join(""));
