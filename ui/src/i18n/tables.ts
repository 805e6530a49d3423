import type { Locale } from "./negotiate";
import en from "./locales/en";
import de from "./locales/de";
import fr from "./locales/fr";
import es from "./locales/es";
import ptBR from "./locales/pt-BR";
import ja from "./locales/ja";
import nl from "./locales/nl";

export interface MessageTree {
  [member: string]: string | MessageTree;
}

/** Every text of the interface, per supported locale: the namespaces "desktop" and "categories". */
export const LOCALE_TABLES: Record<Locale, MessageTree> = { en, de, fr, es, "pt-BR": ptBR, ja, nl };
