import { render } from 'preact';
import { App } from './App';
import './fonts.css';
import './page.css';

const root = document.getElementById('root');
if (root) {
  render(<App />, root);
  // Tearing the view down when the document goes away removes the page's event
  // subscription from the shell instead of leaving a handler of a dead document behind.
  window.addEventListener('pagehide', () => render(null, root), { once: true });
}
