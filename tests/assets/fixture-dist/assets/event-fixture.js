export const listen = () => {};
