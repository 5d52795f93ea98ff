import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './stores/AuthStore.js';
import './stores/ModsStore.js';
import MainWindow from './MainWindow.jsx';
import './styles.css';

createRoot(document.getElementById('root')).render(
  <StrictMode>
    <MainWindow />
  </StrictMode>,
);
