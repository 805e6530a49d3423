// Widget view (placeholder until the widget views land).
import "./Mini.css";
import { useTranslator } from "../shared";

export default function Mini() {
  const t = useTranslator("desktop");
  return (
    <div className="widget kq-mini" data-view="mini">
      <span className="kq-mini-dot" aria-hidden="true" />
      <span>{t("pill.ready")}</span>
    </div>
  );
}
