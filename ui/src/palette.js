// The colours that the views' inline styles use in more than one place, named once; a colour
// used in one place stays where it is. The stylesheet keeps its own (its accent is #f60, the
// views' is this orange).
export const ACCENT = '#ff6b35';
export const WHITE = 'white';
export const DANGER = '#dc3545';
export const PANEL = '#2a2a2a';
export const MID_GREY = '#444';
export const TITLE_TEXT = '#ffffff';
export const BODY_TEXT = '#cccccc';
export const DIM_TEXT = '#999';
export const FAINT_TEXT = '#888';
