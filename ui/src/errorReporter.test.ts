import { describe, expect, it } from "vitest";
import { UI_ERROR_REPORT_LIMIT, buildUiErrorReport, installUiErrorReporter, scrubErrorMessage, scrubErrorStack, type UiErrorReport } from "./errorReporter";

describe("scrubErrorMessage", () => {
  it.each([
    ["mail to ana.b+x@example.co.uk failed", "mail to [email] failed"],
    ["GET https://app.kestrum.example/api/devices?token=abc#x failed", "GET https://app.kestrum.example/… failed"],
    ["see http://localhost:8080", "see http://localhost:8080/…"],
    ["at kestrum://localhost/assets/index.js:1:2", "at kestrum://localhost/…"],
    ["(https://a.example/b) and 'https://c.example/d'", "(https://a.example/…) and 'https://c.example/…'"],
    ["HTTPS://UPPER.example/Path", "HTTPS://UPPER.example/…"],
    ["https://user:secret@localhost:8080/x", "https://localhost:8080/…"],
    ["https://user:pw@app.kestrum.example/x", "https://user:[email]/…"],
    ["ws://admin@10.0.0.1:9/x", "ws://10.0.0.1:9/…"],
    ["no url: a://", "no url: a://"],
    ["plain text", "plain text"],
  ])("%s", (text, expected) => {
    expect(scrubErrorMessage(text)).toBe(expected);
  });

  it("cuts to 1000 code units after scrubbing", () => {
    expect(scrubErrorMessage("x".repeat(5000))).toHaveLength(1000);
    expect(scrubErrorMessage("a@b.cd ".repeat(300))).toBe("[email] ".repeat(300).slice(0, 1000));
  });
});

describe("scrubErrorStack", () => {
  it.each([
    ["at f (kestrum://localhost/assets/index-a1.js:1:234)", "at f (kestrum://localhost/assets/index-a1.js:1:234)"],
    ["at g (https://app.example/x/y.js?v=3:10:5)", "at g (https://app.example/x/y.js:10:5)"],
    ["at h (https://app.example/p#frag:2:1)", "at h (https://app.example/p:2:1)"],
    ["fetch https://app.example/api?email=me@mail.example.com failed", "fetch https://app.example/api failed"],
    ["owner bob@example.org", "owner [email]"],
    ["at i (https://u:p@host.local/a.js?x:1:1)", "at i (https://u:[email]/a.js:1:1)"],
    ["at j (http://u:secret@localhost:5173/a.js:1:1)", "at j (http://localhost:5173/a.js:1:1)"],
  ])("%s", (text, expected) => {
    expect(scrubErrorStack(text)).toBe(expected);
  });

  it("cuts to 4000 code units", () => {
    expect(scrubErrorStack("y".repeat(10000))).toHaveLength(4000);
  });
});

describe("buildUiErrorReport", () => {
  it.each<[string, unknown, string]>([
    ["an error keeps name and message", new TypeError("x is undefined"), "TypeError: x is undefined"],
    ["a string becomes an Error", "plain words", "Error: plain words"],
    ["a number is a non-error", 42, "Error: Non-error thrown"],
    ["an object is a non-error", { message: "looks like one" }, "Error: Non-error thrown"],
    ["undefined is a non-error", undefined, "Error: Non-error thrown"],
    ["null is a non-error", null, "Error: Non-error thrown"],
  ])("%s", (_name, value, message) => {
    const r = buildUiErrorReport(value, "unhandledrejection");
    expect(r.message).toBe(message);
    expect(r.kind).toBe("unhandledrejection");
    expect(typeof r.stack).toBe("string");
  });

  it("has a null stack when the error has none, and scrubs both parts", () => {
    const e = new Error("call me@x.example.com at https://h.example/p?q=1");
    e.stack = "";
    expect(buildUiErrorReport(e, "error")).toEqual({ message: "Error: call [email] at https://h.example/…", stack: null, kind: "error" });
    e.stack = "Error\n    at https://h.example/p.js?q=secret:1:2";
    expect(buildUiErrorReport(e, "error").stack).toBe("Error\n    at https://h.example/p.js:1:2");
  });
});

describe("installUiErrorReporter", () => {
  function errorEvent(init: ErrorEventInit) {
    return new ErrorEvent("error", init);
  }
  function rejection(reason: unknown) {
    const ev = new Event("unhandledrejection") as Event & { reason: unknown };
    ev.reason = reason;
    return ev;
  }

  it("reports the first five events, a throwing sink included, then nothing until installed again", () => {
    const target = new EventTarget();
    const reports: UiErrorReport[] = [];
    let calls = 0;
    installUiErrorReporter(target, (r) => {
      calls++;
      if (calls === 2) throw new Error("sink failed");
      reports.push(r);
    });
    target.dispatchEvent(errorEvent({ error: new RangeError("one"), message: "ignored" }));
    target.dispatchEvent(errorEvent({ message: "Script error." }));
    target.dispatchEvent(rejection("three"));
    target.dispatchEvent(rejection({ four: 4 }));
    target.dispatchEvent(errorEvent({ error: "five" }));
    target.dispatchEvent(rejection(new Error("six")));
    expect(calls).toBe(UI_ERROR_REPORT_LIMIT);
    expect(reports.map((r) => [r.kind, r.message])).toEqual([
      ["error", "RangeError: one"],
      ["unhandledrejection", "Error: three"],
      ["unhandledrejection", "Error: Non-error thrown"],
      ["error", "Error: five"],
    ]);

    const again: UiErrorReport[] = [];
    const uninstall = installUiErrorReporter(target, (r) => again.push(r));
    target.dispatchEvent(rejection(new Error("after reload")));
    expect(again.map((r) => r.message)).toEqual(["Error: after reload"]);
    uninstall();
    target.dispatchEvent(rejection(new Error("gone")));
    expect(again).toHaveLength(1);
  });
});
