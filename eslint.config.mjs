// ESLint for the page scripts, the shell's bridge and the page tests: the
// recommended rules, which catch faults (unused or undefined names, duplicate
// keys, unreachable code), and no rules of style.
import js from '@eslint/js';
import globals from 'globals';

const rules = {
  ...js.configs.recommended.rules,
  // An unused catch binding is no fault; unused names elsewhere are.
  'no-unused-vars': ['error', { caughtErrors: 'none' }],
};

export default [
  {
    files: ['web/**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
      globals: { ...globals.browser, __HML_BUILD__: 'readonly' },
    },
    rules,
  },
  {
    // Injected into the page as classic scripts.
    files: ['src/shell/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: globals.browser },
    rules,
  },
  {
    // Node programs whose functions also run inside the page.
    files: ['web/build.mjs', 'tests/page/*.mjs'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
    rules,
  },
];
