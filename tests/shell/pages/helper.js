export const greeting = 'module imported';
