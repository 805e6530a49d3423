// For tests: the page's visibility as a test sets it (jsdom's page never changes it by itself).
import { act } from "@testing-library/react";

let visibility: DocumentVisibilityState = "visible";

/** Makes the page visible and gives the function that shows or hides it (with its "visibilitychange"). */
export function fakeVisibility(): (next: DocumentVisibilityState) => void {
  visibility = "visible";
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  return (next) => {
    visibility = next;
    act(() => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
  };
}
