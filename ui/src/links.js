// Where the sidebar's two pictures lead; both open in the user's browser.
export const COMMUNITY_INVITE = 'https://discord.gg/corvane';
export const PARTNER_NAME = 'Ironvale Modworks';
export const PARTNER_SITE = 'https://ironvale-modworks.com';
