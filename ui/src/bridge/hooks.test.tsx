// The poll both windows use: immediate, then on its interval, following the page's visibility.
import { describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { useCallback, useState } from "react";
import { useMounted, usePoll } from "./hooks";
import { invoke } from "./ipc";
import { fakePage } from "./test-page";

const page = fakePage("mini");
const { setVisibility } = page;

/** Polls `get_status` and shows the `n` of the last answer. */
function Poll({ interval, restart }: { interval: number | null; restart?: string }) {
  const [v, setV] = useState<{ n: number }>();
  const mounted = useMounted();
  const poll = useCallback(() => {
    invoke("get_status").then(
      (answer) => mounted.current && setV(answer as { n: number }),
      () => {},
    );
  }, [mounted]);
  usePoll(poll, interval, restart);
  return <span>{v === undefined ? "none" : v.n}</span>;
}
const flush = () => act(async () => {});
const advance = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
const polls = () => page.fake.callsOf("get_status").length;

describe("usePoll", () => {
  it("keeps the last answer through failures and never-answered calls", async () => {
    page.fake.setReply("get_status", { $sequence: [{ n: 1 }, { $error: "offline" }, { $never: true }, { n: 4 }] });
    const { container } = render(<Poll interval={1000} />);
    await flush();
    expect(container.textContent).toBe("1");
    await advance(1000);
    expect(container.textContent).toBe("1");
    await advance(1000);
    expect(container.textContent).toBe("1");
    await advance(1000);
    expect(container.textContent).toBe("4");
    expect(polls()).toBe(4);
  });

  it("does not sequence the answers: a slow one lands after a later one", async () => {
    page.fake.setReply("get_status", { $sequence: [{ $delayMs: 2500, $value: { n: 1 } }, { $delayMs: 10, $value: { n: 2 } }] });
    const { container } = render(<Poll interval={1000} />);
    await advance(1010);
    expect(container.textContent).toBe("2");
    await advance(1490);
    expect(container.textContent).toBe("1");
  });

  it("stops on unmount and takes no late answer", async () => {
    page.fake.setReply("get_status", { $delayMs: 500, $value: { n: 9 } });
    const { unmount } = render(<Poll interval={1000} />);
    unmount();
    await advance(5000);
    expect(polls()).toBe(1);
  });

  it("does not poll with no interval", async () => {
    const { container } = render(<Poll interval={null} />);
    await flush();
    expect(container.textContent).toBe("none");
    expect(page.fake.calls).toHaveLength(0);
  });

  it("stops while the page is hidden, polls at once when it is shown again, and starts over on a new interval or restart key", async () => {
    const { rerender } = render(<Poll interval={1000} restart="a" />);
    await advance(2000);
    expect(polls()).toBe(3);
    setVisibility("hidden");
    await advance(10000);
    expect(polls()).toBe(3);
    setVisibility("visible");
    expect(polls()).toBe(4);
    setVisibility("visible"); // already polling: no second timer
    await advance(1000);
    expect(polls()).toBe(5);
    rerender(<Poll interval={1000} restart="b" />);
    expect(polls()).toBe(6);
    rerender(<Poll interval={500} restart="b" />);
    expect(polls()).toBe(7);
    await advance(500);
    expect(polls()).toBe(8);
  });
});
