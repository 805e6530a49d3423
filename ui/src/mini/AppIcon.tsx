// An app's or site's icon: the held image, else (or once it fails to load) a coloured monogram.
import { useState } from "react";
import { iconKey, monogramColour, monogramLetter } from "./display";
import type { IconMap } from "../bridge/replies";

const failedKeys = new Set<string>();

export function AppIcon({ appName, urlHost, size, radius, icons }: { appName: string; urlHost?: string | null; size: number; radius: number; icons: IconMap }) {
  const key = iconKey(appName, urlHost);
  const [, setFailed] = useState(0);
  const image = icons[key] ?? (!urlHost ? icons[appName] : undefined);
  const label = urlHost ? (urlHost.startsWith("www.") ? urlHost.slice(4) : urlHost) : appName;
  const style = { width: size, height: size, borderRadius: radius };
  if (image && !failedKeys.has(key)) {
    return (
      <img
        className="app-icon"
        src={image}
        alt=""
        style={style}
        onError={() => {
          failedKeys.add(key);
          setFailed((n) => n + 1);
        }}
      />
    );
  }
  return (
    <span className="app-icon mono" aria-hidden="true" style={{ ...style, fontSize: size * 0.44, background: monogramColour(label) }}>
      {monogramLetter(label)}
    </span>
  );
}
