import { describe, expect, it } from "vitest";
import { readConfig } from "../bridge/replies";
import { allSetDue, chooseView, goalProgress } from "./model";

describe("goalProgress", () => {
  it.each([
    // productive, target, pct, done, near, remaining
    [0, 6000, 0, false, false, 6000],
    [4799, 6000, 79, false, false, 1201],
    [4800, 6000, 80, false, true, 1200],
    [5999, 6000, 99, false, true, 1],
    [6000, 6000, 100, true, false, 0],
    [9000, 6000, 100, true, false, 0],
    [-50, 6000, 0, false, false, 6000],
    [10, 0, 100, true, false, 0],
    [0, 0, 0, false, false, 0],
    [0, -5, 0, false, false, 0],
  ])("%s of %s s", (p, t, pct, done, near, remainingSec) => {
    expect(goalProgress(p, t)).toEqual({ pct, done, near, remainingSec });
  });
});

describe("view choice and the all-set rule", () => {
  const paired = readConfig({ device_token: "t" });
  const unpaired = readConfig({ device_token: "" });
  it.each([
    ["boom", paired, false, "loadError"],
    ["boom", null, true, "loadError"],
    [null, null, false, "loading"],
    [null, unpaired, true, "welcome"],
    [null, paired, true, "allSet"],
    [null, paired, false, "home"],
  ] as const)("error %s, config %o, allSet %s gives %s", (error, config, allSet, view) => {
    expect(chooseView(error, config, allSet)).toBe(view);
  });

  it.each([
    [undefined, "t", false], // already paired when the view opened
    [undefined, "", false],
    ["", "t", true], // paired while open
    ["", "", false],
    ["t", "t", false],
    ["t", "u", false],
    ["t", "", false],
  ])("previous %o, new %o: due %s", (previous, next, due) => {
    expect(allSetDue(previous, next)).toBe(due);
  });
});
