// Loads a replay page written by carsim in headless Chromium (the Debian browser, driven by
// playwright-core), moves the slider, plays it, and checks what is drawn and that the page
// neither logs an error nor asks the network for anything.
//
// Usage: node viewer_test.mjs PAGE.html SCREENSHOT.png
import { chromium } from "playwright-core";
import { pathToFileURL } from "node:url";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [page_path, screenshot_path] = process.argv.slice(2);
if (!page_path || !screenshot_path) {
  console.error("usage: node viewer_test.mjs PAGE.html SCREENSHOT.png");
  process.exit(2);
}

const failures = [];
function check(ok, what) {
  console.log((ok ? "ok    " : "FAIL  ") + what);
  if (!ok) failures.push(what);
}

const profile = mkdtempSync(join(tmpdir(), "rovik-viewer-"));
// A fresh profile each run (playwright passes it as --user-data-dir).
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: true,
  viewport: { width: 1320, height: 900 },
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
try {
  const page = await browser.newPage();
  const errors = [];
  page.on("console", (m) => { if (m.type() === "error" || m.type() === "warning") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(String(e)));
  const url = pathToFileURL(page_path).href;
  const requests = [];
  page.on("request", (r) => { if (r.url() !== url) requests.push(r.url()); });
  await page.goto(url);

  const cycles = await page.evaluate(() => window.replayViewer.cycles);
  check(cycles > 10, "the page holds the run's cycles (" + cycles + ")");
  check((await page.locator("#slider").getAttribute("max")) === String(cycles - 1),
        "the slider spans every cycle");
  check((await page.title()).startsWith("carsim replay: tight"), "the title names the track");

  // The colour of a canvas pixel, read back from the page.
  const pixel = (id, x, y) => page.evaluate(([id, x, y]) =>
    Array.from(document.getElementById(id).getContext("2d").getImageData(x, y, 1, 1).data), [id, x, y]);
  const near = (rgba, rgb, tol) => rgb.every((v, i) => Math.abs(rgba[i] - v) <= tol);
  const magenta = [0xe0, 0x21, 0x8a];

  // Move the slider half way, as a person drags it.
  const target = Math.floor(cycles / 2);
  await page.locator("#slider").fill(String(target));
  const state = await page.evaluate(() => JSON.parse(JSON.stringify(window.replayViewer.state)));
  check(state.index === target, "moving the slider shows cycle " + target + " (shows " + state.index + ")");
  const time_text = await page.locator("#time").textContent();
  check(/^\d+\.\d{3} s \/ \d+\.\d{3} s$/.test(time_text), "the time label reads '" + time_text + "'");
  const car = await pixel("track", Math.round(state.car_px[0]), Math.round(state.car_px[1]));
  check(near(car, magenta, 8), "the car is drawn where the cycle puts it (" + car + ")");
  const det_l = await pixel("scan", Math.round(state.scan_px.det_l), Math.round((state.scan_px.top + state.scan_px.bottom) / 2));
  check(near(det_l, [0xe4, 0x26, 0x1b], 40), "the detected left border is drawn on the scan (" + det_l + ")");
  const values = await page.locator("#values").textContent();
  for (const key of ["steering command", "wheel angle", "telemetry frame", "borders"]) {
    check(values.includes(key), "the values table shows the " + key);
  }
  check(/telemetry frame\d+\.\d{3} s: road error -?\d+, steering -?\d+ deg/.test(values),
        "a telemetry frame is shown at the middle of the run");

  // The last cycle: the car has left the track and the departure is marked.
  await page.locator("#slider").fill(String(cycles - 1));
  check((await page.locator("#values").textContent()).includes("on the trackno"),
        "the last cycle shows the car off the track");

  // Play from the start: simulated time follows wall time at the chosen speed (how far the
  // shown cycle moved per wall second, with room for a slow machine). At 1x pause stops it; at
  // 8x it plays to the end of the run and stops by itself.
  const rate = (s) => (s.play_to.t_s - s.play_from.t_s) / (s.play_to.wall_s - s.play_from.wall_s);
  const viewer_state = () => page.evaluate(() => JSON.parse(JSON.stringify(window.replayViewer.state)));
  await page.locator("#slider").fill("0");
  await page.locator("#speed").selectOption("1");
  await page.locator("#play").click();
  await page.waitForTimeout(400);
  await page.locator("#play").click();
  const at_1x = await viewer_state();
  check(at_1x.play_to.wall_s > at_1x.play_from.wall_s && rate(at_1x) >= 0.3 && rate(at_1x) <= 1.3,
        "play at 1x advances " + rate(at_1x).toFixed(2) + " simulated s per wall s");
  await page.waitForTimeout(150);
  check((await viewer_state()).index === at_1x.index, "pause holds the cycle");

  await page.locator("#slider").fill("0");
  await page.locator("#speed").selectOption("8");
  await page.locator("#play").click();
  await page.waitForFunction(() => !window.replayViewer.playing(), null, { timeout: 20000 });
  const at_8x = await viewer_state();
  check(at_8x.index === cycles - 1, "play at 8x runs to the last cycle and stops");
  check(rate(at_8x) >= 3 && rate(at_8x) <= 9,
        "play at 8x advances " + rate(at_8x).toFixed(2) + " simulated s per wall s");

  await page.locator("#slider").fill(String(target));
  await page.screenshot({ path: screenshot_path, fullPage: true });
  check(errors.length === 0, "the page logged no error or warning" + (errors.length ? ": " + errors.join("; ") : ""));
  check(requests.length === 0, "the page made no request" + (requests.length ? ": " + requests.join(", ") : ""));
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(failures.length ? failures.length + " checks failed" : "all checks passed");
process.exit(failures.length ? 1 : 0);
