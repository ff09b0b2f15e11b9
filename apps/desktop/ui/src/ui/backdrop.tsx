// The decorative layers under the views of the main area (and behind the sign-in gate): the grid,
// the two glows, the pointer glow and the grain. None of them takes the pointer. The pointer glow
// is centred on "--mx"/"--my", which the area that holds it writes.
import { memo, useId } from "react";

function MainBackdropImpl() {
  const noise = `grain-${useId().replace(/:/g, "")}`;
  return (
    <div className="app-backdrop" aria-hidden="true">
      <div className="app-backdrop-grid" />
      <div className="app-backdrop-glow-primary" />
      <div className="app-backdrop-glow-ember" />
      <div className="cursor-glow" />
      <svg className="app-backdrop-grain" xmlns="http://www.w3.org/2000/svg">
        <filter id={`${noise}-f`} x="0" y="0" width="100%" height="100%">
          <feTurbulence type="fractalNoise" baseFrequency="0.9" numOctaves={2} stitchTiles="stitch" />
        </filter>
        <pattern id={`${noise}-p`} width="140" height="140" patternUnits="userSpaceOnUse">
          <rect width="140" height="140" filter={`url(#${noise}-f)`} opacity="0.55" />
        </pattern>
        <rect width="100%" height="100%" fill={`url(#${noise}-p)`} />
      </svg>
    </div>
  );
}

export const MainBackdrop = memo(MainBackdropImpl);
