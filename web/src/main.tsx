import { createRoot } from 'react-dom/client';
import { STORAGE_PREFIX } from './useRecorder';
import { formatElapsed } from './status';

function App() {
  return <main className="app">Solvari {formatElapsed(0)} {STORAGE_PREFIX}</main>;
}

createRoot(document.getElementById('root')!).render(<App />);
